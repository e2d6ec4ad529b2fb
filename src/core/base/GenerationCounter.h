#pragma once

#include <atomic>
#include <cstdint>

namespace sonvela {

// A counter that every cancel or reset advances; work started under an older value is stale and its
// results are dropped. Safe to use from any thread.
class GenerationCounter {
public:
    uint64_t current() const { return m_value.load(std::memory_order_acquire); }
    // Advances to a new generation and returns it.
    uint64_t advance() { return m_value.fetch_add(1, std::memory_order_acq_rel) + 1; }
    bool isCurrent(uint64_t generation) const { return generation == current(); }

private:
    std::atomic<uint64_t> m_value { 0 };
};

} // namespace sonvela
