/*
 * Runs dbus-daemon as a child, reads the bus address from its first output line into
 * DBUS_SESSION_BUS_ADDRESS, and on destruction kills it and restores the earlier value.
 */
#include "support/dbus/PrivateSessionBus.h"

#include <cstdlib>

namespace sonvela::test {

PrivateSessionBus::PrivateSessionBus()
    : m_previousAddress(qgetenv("DBUS_SESSION_BUS_ADDRESS"))
{
    m_daemon.setProgram(QStringLiteral("dbus-daemon"));
    m_daemon.setArguments({ QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    m_daemon.start();
    if (!m_daemon.waitForStarted(10000))
        return;
    // Loops until a whole line is buffered; if no output comes within ten seconds the address
    // stays empty and isRunning() is false.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10000)) {
    }
    m_address = m_daemon.readLine().trimmed();
    if (!m_address.isEmpty())
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_address);
}

PrivateSessionBus::~PrivateSessionBus()
{
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }
    if (m_previousAddress.isEmpty())
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    else
        qputenv("DBUS_SESSION_BUS_ADDRESS", m_previousAddress);
}

} // namespace sonvela::test
