#pragma once

#include "core/capture/SystemSleepSignals.h"

#include <QDBusConnection>
#include <QString>

namespace sonvela {

// Sleep and wake from systemd-logind: the system-bus signal
// org.freedesktop.login1.Manager.PrepareForSleep(bool start) of /org/freedesktop/login1, heard only from
// the owner of the name "org.freedesktop.login1". start true is reported as willSleep, false (the system
// has resumed) as didWake. Without a connected bus nothing is reported and one line is logged.
class LogindSleepSignals final : public SystemSleepSignals {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("org.freedesktop.login1");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString signalName = QStringLiteral("PrepareForSleep");

    explicit LogindSleepSignals(QDBusConnection bus = QDBusConnection::systemBus(), QObject* parent = nullptr);
    ~LogindSleepSignals() override;

    // Whether the signal is being listened to.
    bool isListening() const { return m_listening; }

private Q_SLOTS:
    void prepareForSleep(bool start);

private:
    QDBusConnection m_bus;
    bool m_listening = false;
};

} // namespace sonvela
