#pragma once

#include <chrono>
#include <memory>

namespace sonvela {

class SerialQueue;

// Takes serial queues whose owner is gone and joins them on a thread of its own, so that an owner on the
// main thread never waits for the step its queue is running. The reaper outlives the event loop: at
// process exit, before anything a step may use is torn down, it waits a bounded time for the queues
// still handed to it; when one is still busy after that, the process ends at once with its exit status
// (no destructor runs under the step).
class SerialQueueReaper {
public:
    static constexpr std::chrono::milliseconds exitLimit { 3000 };

    // Call it before work that may load a library starts, so that the reaper's thread already runs.
    static SerialQueueReaper& instance();

    // Runs what is already queued on queue, then joins it, off the calling thread.
    void retire(std::unique_ptr<SerialQueue> queue);
    // Whether every queue handed over so far has been joined within limit.
    bool waitUntilEmpty(std::chrono::milliseconds limit);

    SerialQueueReaper(const SerialQueueReaper&) = delete;
    SerialQueueReaper& operator=(const SerialQueueReaper&) = delete;

private:
    struct State;

    SerialQueueReaper();
    ~SerialQueueReaper();

    std::shared_ptr<State> m_state;
};

} // namespace sonvela
