#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace sonvela::test {

// Moves IP packets between two TUN devices in a thread of its own, holding each one for the same time in
// either direction (half a round trip), like a long line without loss or a rate of its own. What it holds is
// bounded: a packet that finds the hold full is dropped, as a router's full queue drops it. It stops when it
// is destroyed, or by itself once its lifetime has passed, so that a test that loses track of it leaves no
// thread behind. The descriptors stay the caller's; they must be non-blocking and outlive the relay.
class DelayRelay {
public:
    struct Options {
        // How long every packet is held, each way.
        double oneWaySeconds = 0.05;
        // The most packets held at once, both ways together.
        int maximumHeldPackets = 16384;
        double lifetimeSeconds = 900;
        // Drops every so many packets from the first device to the second (0: none), as a congested line
        // loses one now and then.
        int dropEvery = 0;
        // Drops each packet from the first device to the second with this probability, as a line loses
        // packets at random: drawn from a generator seeded with dropSeed, so that one seed loses the same
        // places of the sequence every time.
        double dropFraction = 0;
        uint32_t dropSeed = 0;
    };

    DelayRelay(int firstDevice, int secondDevice, Options options);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    // Whether the thread runs (false once it has failed to start or its lifetime has passed).
    bool running() const { return m_running.load(); }
    uint64_t relayedPackets() const { return m_relayed.load(); }
    uint64_t droppedPackets() const { return m_dropped.load(); }

private:
    void run(int firstDevice, int secondDevice, Options options);

    int m_wake = -1;
    std::atomic<bool> m_running { false };
    std::atomic<uint64_t> m_relayed { 0 };
    std::atomic<uint64_t> m_dropped { 0 };
    std::thread m_thread;
};

} // namespace sonvela::test
