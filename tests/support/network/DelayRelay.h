#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvela::test {

// Moves IP packets between two TUN devices in a thread of its own, holding each one for the same time in
// either direction (half a round trip), like a long line without loss or a rate of its own. What it holds is
// bounded: a packet that finds the hold full is dropped, as a router's full queue drops it. It stops when it
// is destroyed, or by itself once its lifetime has passed, so that a test that loses track of it leaves no
// thread behind. The descriptors stay the caller's; they must be non-blocking and outlive the relay.
//
// The line can also go dead for spells (goDead()): every packet that is on the line at any moment of a spell
// is lost, both ways, whether it was sent during the spell or was still on its way when the spell began.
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

    // Makes the line dead from startInSeconds after this call (on CLOCK_MONOTONIC) for durationSeconds: a
    // packet read from either device in that time is dropped, and so is one that was read before it and
    // would have been delivered in it or after it. Spells may overlap; each is kept until no packet it
    // could still drop is left. Any thread may call it, while the relay runs; a negative start counts as
    // now, a duration of zero or less schedules nothing.
    void goDead(double startInSeconds, double durationSeconds);

    // Whether the thread runs (false once it has failed to start or its lifetime has passed).
    bool running() const { return m_running.load(); }
    uint64_t relayedPackets() const { return m_relayed.load(); }
    // Packets lost to the line's own losses (Options), a full hold or a refused write; not those lost to a
    // dead spell, which deadDroppedPackets() counts alone.
    uint64_t droppedPackets() const { return m_dropped.load(); }
    uint64_t deadDroppedPackets() const { return m_deadDropped.load(); }

    // How well the thread has kept time since the last restartTimekeeping() (or since it started): the most
    // by which it passed on a packet after the packet fell due, and how long it waited for a processor
    // (runnable while the system ran others: the kernel's count for the thread). A thread that a loaded
    // machine leaves waiting holds packets longer than the line does: the round trips grow and jitter.
    void restartTimekeeping();
    double latestPassingSeconds() const { return double(m_latestPassing.load()) * 1e-9; }
    double waitedForProcessorSeconds() const;

private:
    struct DeadSpell {
        int64_t startNanoseconds = 0;
        int64_t endNanoseconds = 0;
    };

    void run(int firstDevice, int secondDevice, Options options);
    // Whether a packet on the line from `sent` to `due` meets a dead spell; forgets the spells that ended
    // before `keepFrom`, which no packet held or still to come can meet.
    bool meetsDeadSpell(int64_t sent, int64_t due, int64_t keepFrom);

    int m_wake = -1;
    std::atomic<bool> m_running { false };
    std::atomic<uint64_t> m_relayed { 0 };
    std::atomic<uint64_t> m_dropped { 0 };
    std::atomic<uint64_t> m_deadDropped { 0 };
    std::atomic<int64_t> m_latestPassing { 0 };
    // The thread's id (0 until it runs) and its count of time on a run queue at the last restartTimekeeping().
    std::atomic<int> m_threadId { 0 };
    std::atomic<int64_t> m_waitedAtRestart { 0 };
    std::mutex m_spellsLock;
    std::vector<DeadSpell> m_spells;
    std::thread m_thread;
};

} // namespace sonvela::test
