#include "support/dbus/LoopbackStatusNotifierWatcher.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMutex>
#include <QMutexLocker>
#include <QObject>
#include <QUuid>

#include <atomic>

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

LoopbackStatusNotifierWatcher::LoopbackStatusNotifierWatcher(bool hostRegistered)
    : m_connectionName(QStringLiteral("status-notifier-watcher-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    QDBusConnection connection = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    if (!connection.isConnected())
        return;
    m_service = new Service(hostRegistered);
    // Registered in this thread, where the bus makes the object's signal relay (a child of the object),
    // then moved with it; the object first, so that whoever sees the name appear finds the object there.
    connection.registerObject(kPath, m_service,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties);
    m_service->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_service, &QObject::deleteLater);
    m_thread.start();
    m_serving = connection.registerService(kService);
}

LoopbackStatusNotifierWatcher::~LoopbackStatusNotifierWatcher()
{
    QDBusConnection connection(m_connectionName);
    if (connection.isConnected()) {
        connection.unregisterService(kService);
        connection.unregisterObject(kPath);
    }
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_thread.quit();
    m_thread.wait(5000);
}

void LoopbackStatusNotifierWatcher::registerHost()
{
    if (m_service)
        QMetaObject::invokeMethod(m_service, &Service::hostRegisters, Qt::QueuedConnection);
}

QStringList LoopbackStatusNotifierWatcher::registeredItems() const
{
    return m_service ? m_service->registeredStatusNotifierItems() : QStringList();
}

} // namespace sonvela::test

#include "LoopbackStatusNotifierWatcher.moc"
