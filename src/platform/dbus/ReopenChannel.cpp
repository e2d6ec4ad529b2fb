/*
 * Sends and hears the reopen signal on the session bus. post is static and keeps no state. listen
 * drops any earlier subscription first and remembers its target in m_target, which stopListening
 * and the destructor use to remove exactly the match that was added.
 */
#include "platform/dbus/ReopenChannel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace sonvela {

ReopenChannel::ReopenChannel(QObject* parent)
    : QObject(parent)
{
}

ReopenChannel::~ReopenChannel()
{
    stopListening();
}

bool ReopenChannel::post(qint64 targetPid)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage message = QDBusMessage::createSignal(objectPath, interfaceName, signalName);
    message << QString::number(targetPid);
    if (!bus.send(message))
        return false;
    // Messages leave one connection in order: once the bus has answered a later call, it has the signal.
    return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).isValid();
}

bool ReopenChannel::listen(qint64 ownPid)
{
    stopListening();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    const QString target = QString::number(ownPid);
    // The argument filter makes the bus deliver only signals whose first argument equals this
    // process's number, for example "4242" for pid 4242; the empty service accepts any sender.
    if (!bus.connect(QString(), objectPath, interfaceName, signalName, QStringList { target }, QStringLiteral("s"), this, SLOT(receive(QString))))
        return false;
    // Set only after success, so an empty m_target means nothing is being listened to.
    m_target = target;
    return true;
}

void ReopenChannel::stopListening()
{
    if (m_target.isEmpty())
        return;
    QDBusConnection::sessionBus().disconnect(QString(), objectPath, interfaceName, signalName, QStringList { m_target }, QStringLiteral("s"), this, SLOT(receive(QString)));
    m_target.clear();
}

void ReopenChannel::receive(const QString& target)
{
    // Checked again here, so a message for another process or one arriving after stopListening
    // emits nothing.
    if (!m_target.isEmpty() && target == m_target)
        Q_EMIT reopenRequested();
}

} // namespace sonvela
