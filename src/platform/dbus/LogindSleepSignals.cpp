/*
 * Turns systemd-logind's PrepareForSleep signal into willSleep and didWake. The constructor
 * subscribes on the given bus, and the destructor unsubscribes only if that subscription
 * succeeded.
 */
#include "platform/dbus/LogindSleepSignals.h"

#include <QDBusError>
#include <QDebug>

namespace sonvela {

LogindSleepSignals::LogindSleepSignals(QDBusConnection bus, QObject* parent)
    : SystemSleepSignals(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        qInfo("No system bus: sleep and wake of the computer are not observed");
        return;
    }
    // Naming the service makes the bus connection deliver only what the name's current owner sends.
    m_listening = m_bus.connect(serviceName, objectPath, interfaceName, signalName, QStringLiteral("b"), this,
        SLOT(prepareForSleep(bool)));
    // m_listening records whether the match was added, so the destructor removes it only then; a
    // failure is logged and otherwise ignored.
    if (!m_listening)
        qInfo("Sleep and wake of the computer are not observed: %s", qPrintable(m_bus.lastError().message()));
}

LogindSleepSignals::~LogindSleepSignals()
{
    if (m_listening)
        m_bus.disconnect(serviceName, objectPath, interfaceName, signalName, QStringLiteral("b"), this,
            SLOT(prepareForSleep(bool)));
}

void LogindSleepSignals::prepareForSleep(bool start)
{
    // true means the system is about to sleep, false that it has resumed.
    if (start)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

} // namespace sonvela
