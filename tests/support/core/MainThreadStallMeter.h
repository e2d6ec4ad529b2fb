#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace sonvela::test {

// How long the main thread's event loop stood still at most while the meter lives: a precise timer beats
// every `beatMs`; the longest time between two beats (or since the last one, when read) is the longest
// stall, give or take one beat. Whatever blocks the main thread, the meter's own code included, counts.
class MainThreadStallMeter {
public:
    explicit MainThreadStallMeter(int beatMs = 5)
    {
        m_clock.start();
        m_beat.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_beat, &QTimer::timeout, [this] {
            const qint64 now = m_clock.elapsed();
            m_longest = std::max(m_longest, now - m_lastBeat);
            m_lastBeat = now;
        });
        m_beat.start(beatMs);
    }

    qint64 longestStallMs() const { return std::max(m_longest, m_clock.elapsed() - m_lastBeat); }

private:
    QElapsedTimer m_clock;
    QTimer m_beat;
    qint64 m_lastBeat = 0;
    qint64 m_longest = 0;
};

} // namespace sonvela::test
