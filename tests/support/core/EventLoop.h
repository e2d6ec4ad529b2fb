#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace sonvela::test {

// Sleeps in the event loop until at least one event has been handled or `milliseconds` have passed.
// (QCoreApplication::processEvents with a time limit drops WaitForMoreEvents and so returns at once when
// nothing is queued: a loop around it keeps a core busy for as long as it waits.)
inline void waitForEvents(int milliseconds)
{
    QTimer wake;
    wake.setSingleShot(true);
    wake.setTimerType(Qt::PreciseTimer);
    wake.start(std::max(milliseconds, 0));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

// Runs the event loop until the predicate holds or the time-out passes; returns the predicate's value.
inline bool runUntil(const std::function<bool()>& predicate, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() >= timeoutMs)
            return predicate();
        waitForEvents(int(std::min<qint64>(10, timeoutMs - timer.elapsed())));
    }
    return true;
}

// Runs the event loop for the given time.
inline void runFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        waitForEvents(int(std::min<qint64>(5, milliseconds - timer.elapsed())));
}

// Delivers what is already queued: wake-ups of coroutines resumed by an object's destruction, the
// wake-ups those post in turn, and deferred deletions. Does not wait for timers.
inline void drainEventLoop()
{
    for (int pass = 0; pass < 20; ++pass) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

} // namespace sonvela::test
