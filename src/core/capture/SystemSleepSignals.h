#pragma once

#include <QObject>

namespace sonvela {

// Where the session learns that the computer goes to sleep and wakes up again. Signals are emitted on
// the main thread. The platform backend listens to the system's power manager; tests emit them directly.
class SystemSleepSignals : public QObject {
    Q_OBJECT
public:
    explicit SystemSleepSignals(QObject* parent = nullptr);
    ~SystemSleepSignals() override;

Q_SIGNALS:
    // The computer is about to sleep.
    void willSleep();
    // The computer has woken up.
    void didWake();
};

} // namespace sonvela
