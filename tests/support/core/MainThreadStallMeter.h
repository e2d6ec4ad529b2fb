#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace sonvela::test {

// How long the main thread's event loop stood still at most while the meter lives: a precise timer beats
// every `beatMs`; the longest time between two beats (or since the last one, when read) is the longest
// stall, give or take one beat. Whatever blocks the main thread, the meter's own code included, counts.
// Each stall is kept with its times and with how long the thread waited for a processor in it (runnable,
// while the system ran others: the kernel's count for the thread); a witness thread that wakes every
// millisecond keeps the times it woke late, when the process as a whole was not run (a saturated machine
// leaves even threads that sleep on timers unwoken). So what the thread stood still for itself within a
// stretch of time (while a peer was busy, say) can be read apart from a loaded machine's share and from
// stalls before or after it. Made and read on the main thread.
class MainThreadStallMeter {
public:
    using Clock = std::chrono::steady_clock;

    explicit MainThreadStallMeter(int beatMs = 5)
        : m_schedulerCounts(::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC))
        , m_lastBeat(Clock::now())
        , m_waitedAtLastBeat(waitedForProcessor())
        , m_waitedAtStart(m_waitedAtLastBeat)
    {
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const Clock::time_point now = Clock::now();
            const Clock::duration waited = waitedForProcessor();
            m_longest = std::max(m_longest, now - m_lastBeat);
            m_stalls.push_back({m_lastBeat, now, waited - m_waitedAtLastBeat});
            m_lastBeat = now;
            m_waitedAtLastBeat = waited;
        });
        m_beat.start(beatMs);
        m_witness = std::thread([this] {
            constexpr auto nap = std::chrono::milliseconds(1);
            while (!m_stopping) {
                const Clock::time_point dozed = Clock::now();
                std::this_thread::sleep_for(nap);
                const Clock::time_point woke = Clock::now();
                if (woke - dozed > 2 * nap) {
                    const std::lock_guard lock(m_lateWakesMutex);
                    m_lateWakes.push_back({dozed + nap, woke, Clock::duration::zero()});
                }
            }
        });
    }

    ~MainThreadStallMeter()
    {
        m_stopping = true;
        m_witness.join();
        if (m_schedulerCounts >= 0)
            ::close(m_schedulerCounts);
    }

    MainThreadStallMeter(const MainThreadStallMeter&) = delete;
    MainThreadStallMeter& operator=(const MainThreadStallMeter&) = delete;

    qint64 longestStallMs() const { return std::max(m_longest, Clock::now() - m_lastBeat) / oneMs(); }

    // How long the main thread has waited for a processor since the meter was made.
    qint64 waitedForProcessorMs() const { return (waitedForProcessor() - m_waitedAtStart) / oneMs(); }

    // The most the witness has woken late (beyond its nap of a millisecond) so far; 0 when it never woke more
    // than a nap late. Any thread in the process may be left as long unrun.
    qint64 longestLateWakeMs() const
    {
        const std::lock_guard lock(m_lateWakesMutex);
        Clock::duration longest = Clock::duration::zero();
        for (const Stall& late : m_lateWakes)
            longest = std::max(longest, late.ended - late.began);
        return longest / oneMs();
    }

    // The longest part of a stall that lay between `from` and `to` (a stall that began before `from` counts
    // from there, one that ended after `to` up to there), less the time the thread waited for a processor
    // in that stall or, when longer, the time the witness woke late within that part.
    qint64 longestStallWithinMs(Clock::time_point from, Clock::time_point to) const
    {
        const std::lock_guard lock(m_lateWakesMutex);
        Clock::duration longest = Clock::duration::zero();
        const auto measure = [&](const Stall& stall) {
            const Clock::time_point began = std::max(stall.began, from);
            const Clock::time_point ended = std::min(stall.ended, to);
            Clock::duration notRun = Clock::duration::zero();
            for (const Stall& late : m_lateWakes)
                notRun += std::max(Clock::duration::zero(), std::min(late.ended, ended) - std::max(late.began, began));
            longest = std::max(longest, ended - began - std::max(stall.waitedForProcessor, notRun));
        };
        for (const Stall& stall : m_stalls)
            measure(stall);
        measure(currentStall());
        return longest / oneMs();
    }

private:
    struct Stall {
        Clock::time_point began;
        Clock::time_point ended;
        Clock::duration waitedForProcessor;
    };

    static constexpr Clock::duration oneMs() { return std::chrono::milliseconds(1); }

    // The thread's time on a run queue so far (the second count of its schedstat, in nanoseconds); zero
    // where the kernel keeps none.
    Clock::duration waitedForProcessor() const
    {
        char counts[96] = {};
        if (m_schedulerCounts < 0 || ::pread(m_schedulerCounts, counts, sizeof counts - 1, 0) <= 0)
            return Clock::duration::zero();
        unsigned long long ran = 0;
        unsigned long long waited = 0;
        if (std::sscanf(counts, "%llu %llu", &ran, &waited) != 2)
            return Clock::duration::zero();
        return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(waited));
    }

    // The stall going on since the last beat.
    Stall currentStall() const { return {m_lastBeat, Clock::now(), waitedForProcessor() - m_waitedAtLastBeat}; }

    int m_schedulerCounts;
    QTimer m_beat;
    Clock::time_point m_lastBeat;
    Clock::duration m_waitedAtLastBeat;
    Clock::duration m_waitedAtStart;
    Clock::duration m_longest = Clock::duration::zero();
    std::vector<Stall> m_stalls;
    // The witness's late wakes (only the times count).
    mutable std::mutex m_lateWakesMutex;
    std::vector<Stall> m_lateWakes;
    std::atomic<bool> m_stopping = false;
    std::thread m_witness;
};

} // namespace sonvela::test
