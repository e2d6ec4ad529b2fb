#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

namespace sonvela::test {

// Runs the event loop until the predicate holds or the time-out passes; returns the predicate's value.
inline bool runUntil(const std::function<bool()>& predicate, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        if (timer.elapsed() >= timeoutMs)
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    }
    return true;
}

// Runs the event loop for the given time.
inline void runFor(int milliseconds)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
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
