/*
 * Starts dbus-daemon with the system-bus config on a socket in its temporary folder, keeps the
 * printed address, and hands out named connections that destruction closes before killing the
 * daemon.
 */
#include "support/dbus/PrivateSystemBus.h"

namespace sonvela::test {

PrivateSystemBus::PrivateSystemBus()
{
    // No folder means no socket path; the address stays empty and isRunning() is false.
    if (!m_directory.isValid())
        return;
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({ QStringLiteral("--config-file=" SONVELA_TEST_SUPPORT_DBUS_DIR "/private-system-bus.conf"),
        QStringLiteral("--address=unix:path=") + m_directory.filePath(QStringLiteral("system_bus_socket")),
        QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000))
        return;
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = m_daemon.readLine().trimmed();
}

PrivateSystemBus::~PrivateSystemBus()
{
    for (const QString& name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
}

QDBusConnection PrivateSystemBus::connect(const QString& name)
{
    // Recorded even when connecting fails, so destruction disconnects every name handed out.
    m_connections.append(name);
    return QDBusConnection::connectToBus(QString::fromUtf8(m_address), name);
}

} // namespace sonvela::test
