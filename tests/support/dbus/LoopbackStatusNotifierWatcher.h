#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

namespace sonvela::test {

// A StatusNotifierItem watcher on the session bus, as a desktop's panel runs one: the service
// "org.kde.StatusNotifierWatcher" with its object /StatusNotifierWatcher (the property
// IsStatusNotifierHostRegistered, the methods RegisterStatusNotifierItem and RegisterStatusNotifierHost, the
// signals StatusNotifierItemRegistered and StatusNotifierHostRegistered). It is served on a connection and
// in a thread of its own, so that a blocking question from the main thread gets its answer. It starts with
// or without a host; registerHost() registers one later. It records the items that register with it. The
// service goes away with the object; the thread is stopped within five seconds.
class LoopbackStatusNotifierWatcher {
public:
    explicit LoopbackStatusNotifierWatcher(bool hostRegistered);
    ~LoopbackStatusNotifierWatcher();
    LoopbackStatusNotifierWatcher(const LoopbackStatusNotifierWatcher&) = delete;
    LoopbackStatusNotifierWatcher& operator=(const LoopbackStatusNotifierWatcher&) = delete;

    // Whether the service name is on the bus.
    bool isServing() const { return m_serving; }
    // A host registers: the property turns true and the signal goes out (from the watcher's thread).
    void registerHost();
    // The services of the items that have registered, in order.
    QStringList registeredItems() const;

    class Service;

private:
    QString m_connectionName;
    QThread m_thread;
    Service* m_service = nullptr;
    bool m_serving = false;
};

} // namespace sonvela::test
