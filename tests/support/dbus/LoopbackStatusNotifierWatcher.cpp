/*
 * Serves the org.kde.StatusNotifierWatcher interface on a private session-bus connection from a
 * thread of its own, so tests can watch how a client registers with it and copes when it stalls.
 * The constructor opens a connection with a unique name, makes the Service, exports it either
 * before moving it to the thread or later through exportObject(), and then claims the well-known
 * name. Service records item registrations under a mutex and the host flag as an atomic, so the
 * test's thread can read both. beBusyFor() blocks the service thread on a semaphore until
 * answerAgain() or a time-out, and answers() probes it over the shared session bus.
 */
#include "support/dbus/LoopbackStatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QUuid>

#include <atomic>
#include <memory>

namespace sonvela::test {

namespace {

const QString kService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString kPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

// The watcher's object, living in the watcher's thread; its state is read from the test's thread too.
class LoopbackStatusNotifierWatcher::Service : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit Service(bool hostRegistered)
        : m_hostRegistered(hostRegistered)
    {
    }

    // An atomic read, so it may be called from the test's thread.
    bool isStatusNotifierHostRegistered() const { return m_hostRegistered; }
    QStringList registeredStatusNotifierItems() const
    {
        QMutexLocker lock(&m_mutex);
        return m_items;
    }
    int protocolVersion() const { return 0; }

    void hostRegisters()
    {
        m_hostRegistered = true;
        Q_EMIT StatusNotifierHostRegistered();
    }

public Q_SLOTS:
    // The trailing QDBusMessage parameter carries the caller, and QtDBus leaves it out of the
    // method's D-Bus signature.
    void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message)
    {
        // An item names its object path or its service; an empty name is the caller's own connection.
        const QString item = service.isEmpty() ? message.service() : service;
        {
            QMutexLocker lock(&m_mutex);
            m_items.append(item);
        }
        Q_EMIT StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) { hostRegisters(); }

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private:
    std::atomic<bool> m_hostRegistered;
    mutable QMutex m_mutex;
    QStringList m_items;
};

namespace {

// False when the connection refuses the registration, for example when the path is already taken.
bool exportWatcher(const QString& connectionName, QObject* service)
{
    return QDBusConnection(connectionName).registerObject(kPath, service,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
}

} // namespace

LoopbackStatusNotifierWatcher::LoopbackStatusNotifierWatcher(bool hostRegistered, Start start)
    : m_connectionName(QStringLiteral("status-notifier-watcher-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // Without a connection nothing else is set up, and the service name is never claimed.
    if (!connection.isConnected())
        return;
    m_service = new Service(hostRegistered);
    // Registered in this thread, where the bus makes the object's signal relay (a child of the object),
    // then moved with it; the object first, so that whoever sees the name appear finds the object there.
    if (start == Start::objectThenName)
        exportWatcher(m_connectionName, m_service);
    m_service->moveToThread(&m_thread);
    // The Service is deleted in its own thread once that thread stops.
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    m_thread.start();
    // The name is claimed last, once the thread runs, so calls that arrive are served; m_serving
    // records whether the claim succeeded.
    m_serving = connection.registerService(kService);
}

LoopbackStatusNotifierWatcher::~LoopbackStatusNotifierWatcher()
{
    // Ends any busy wait first, otherwise the thread could not finish until the wait timed out.
    answerAgain();
    QDBusConnection connection(m_connectionName);
    if (connection.isConnected()) {
        connection.unregisterService(kService);
        connection.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait(5000);
}

bool LoopbackStatusNotifierWatcher::beBusyFor(int milliseconds)
{
    if (!m_service)
        return false;
    // Permits left by earlier answerAgain() calls are drained, or the new busy spell would end at
    // once: two calls with no busy spell leave two permits.
    m_busyEnds.tryAcquire(m_busyEnds.available());
    QMetaObject::invokeMethod(m_service, [this, milliseconds] {
        {
            QMutexLocker lock(&m_busyTimeMutex);
            // An end of time_point::max() marks a spell that is still going.
            m_busyTime = {std::chrono::steady_clock::now(), std::chrono::steady_clock::time_point::max()};
        }
        m_busyBegun.release();
        // While the service thread waits here, no D-Bus call to the object is answered.
        m_busyEnds.tryAcquire(1, milliseconds);
        QMutexLocker lock(&m_busyTimeMutex);
        m_busyTime.ended = std::chrono::steady_clock::now();
    }, Qt::QueuedConnection);
    // True once the service thread has begun the spell, within 5 s.
    return m_busyBegun.tryAcquire(1, 5000);
}

void LoopbackStatusNotifierWatcher::answerAgain()
{
    m_busyEnds.release();
}

LoopbackStatusNotifierWatcher::BusyTime LoopbackStatusNotifierWatcher::lastBusyTime() const
{
    QMutexLocker lock(&m_busyTimeMutex);
    return m_busyTime;
}

bool LoopbackStatusNotifierWatcher::answers() const
{
    QDBusMessage question = QDBusMessage::createMethodCall(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    question.setArguments({kService, QStringLiteral("ProtocolVersion")});
    // Goes through the default session connection rather than the watcher's own; the call waits up
    // to 5 s, so a busy watcher makes this false.
    return QDBusConnection::sessionBus().call(question, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

bool LoopbackStatusNotifierWatcher::exportObject()
{
    if (!m_service)
        return false;
    // In the object's thread, where the bus makes its signal relay.
    auto exported = std::make_shared<std::atomic<bool>>(false);
    auto done = std::make_shared<QSemaphore>();
    QMetaObject::invokeMethod(m_service, [name = m_connectionName, service = m_service, exported, done] {
        *exported = exportWatcher(name, service);
        done->release();
    }, Qt::QueuedConnection);
    return done->tryAcquire(1, 5000) && *exported;
}

void LoopbackStatusNotifierWatcher::registerHost()
{
    // Queued so that the flag is set and the signal sent on the service thread.
    if (m_service)
        QMetaObject::invokeMethod(m_service, &Service::hostRegisters, Qt::QueuedConnection);
}

QStringList LoopbackStatusNotifierWatcher::registeredItems() const
{
    return m_service ? m_service->registeredStatusNotifierItems() : QStringList();
}

} // namespace sonvela::test

#include "LoopbackStatusNotifierWatcher.moc"
