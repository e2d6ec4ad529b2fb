#pragma once

#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QStringList>
#include <QThread>
#include <chrono>

namespace sonvela::test {

// A StatusNotifierItem watcher on the session bus, as a desktop's panel runs one: the service
// "org.kde.StatusNotifierWatcher" with its object /StatusNotifierWatcher (the property
// IsStatusNotifierHostRegistered, the methods RegisterStatusNotifierItem and RegisterStatusNotifierHost, the
// signals StatusNotifierItemRegistered and StatusNotifierHostRegistered). It is served on a connection and
// in a thread of its own, so that a blocking question from the main thread gets its answer. It starts with
// or without a host; registerHost() registers one later. It records the items that register with it. Like a
// desktop's panel at login it can be busy for a while (beBusyFor): questions wait for it then. It can also
// take its name before its object is there (Start::nameBeforeObject; exportObject() adds the object), as a
// watcher that is still coming up. The service goes away with the object; the thread is stopped within five
// seconds.
class LoopbackStatusNotifierWatcher {
public:
    enum class Start { objectThenName, nameBeforeObject };

    explicit LoopbackStatusNotifierWatcher(bool hostRegistered, Start start = Start::objectThenName);
    ~LoopbackStatusNotifierWatcher();
    LoopbackStatusNotifierWatcher(const LoopbackStatusNotifierWatcher&) = delete;
    LoopbackStatusNotifierWatcher& operator=(const LoopbackStatusNotifierWatcher&) = delete;

    // Whether the service name is on the bus.
    bool isServing() const { return m_serving; }
    // A host registers: the property turns true and the signal goes out (from the watcher's thread).
    void registerHost();
    // The services of the items that have registered, in order.
    QStringList registeredItems() const;
    // The watcher's thread does nothing else for `milliseconds` or until answerAgain(): no question is answered
    // meanwhile. Returns once the watcher is busy (false when it did not get to it within five seconds).
    bool beBusyFor(int milliseconds);
    // Ends a busy time now.
    void answerAgain();
    // When the last busy time began and ended, as the watcher's thread saw it (ended is the clock's
    // maximum while it lasts; both are the clock's minimum before the first).
    struct BusyTime {
        std::chrono::steady_clock::time_point began = std::chrono::steady_clock::time_point::min();
        std::chrono::steady_clock::time_point ended = std::chrono::steady_clock::time_point::min();
    };
    BusyTime lastBusyTime() const;
    // Asks the watcher a question from this process's session-bus connection, waiting five seconds at most:
    // true when it answered, by which time it has handled what reached it before.
    bool answers() const;
    // Puts the object on the bus under the name taken already (Start::nameBeforeObject); false when that
    // failed or did not happen within five seconds.
    bool exportObject();

    class Service;

private:
    QString m_connectionName;
    QThread m_thread;
    Service* m_service = nullptr;
    bool m_serving = false;
    QSemaphore m_busyBegun;
    QSemaphore m_busyEnds;
    mutable QMutex m_busyTimeMutex;
    BusyTime m_busyTime;
};

} // namespace sonvela::test
