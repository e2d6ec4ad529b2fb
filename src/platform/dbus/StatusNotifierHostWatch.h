#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace sonvela {

// The StatusNotifierItem tray of a session bus: whether a host shows items now (the service
// "org.kde.StatusNotifierWatcher" runs and its property IsStatusNotifierHostRegistered is true, the test
// Qt makes before it puts a tray icon there), and when one comes: the watcher service starting with a host
// already registered, or a host registering with a running watcher (its signal
// StatusNotifierHostRegistered). Every question to the bus has a deadline. Without a connected bus there
// is never a host. Main thread only.
class StatusNotifierHostWatch : public QObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    static inline const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
    // How long one question to the watcher may take.
    static constexpr int answerTimeoutMs = 2000;

    explicit StatusNotifierHostWatch(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~StatusNotifierHostWatch() override;

    // Asks the watcher on `bus` now, waiting for its answer at most answerTimeoutMs.
    static bool hostRegistered(QDBusConnection bus = QDBusConnection::sessionBus());

Q_SIGNALS:
    // A host shows items now; it had not when the watch last looked (or the watcher was not there).
    void hostAppeared();

private Q_SLOTS:
    void hostRegisteredWithWatcher();

private:
    void askWatcher();

    QDBusConnection m_bus;
};

} // namespace sonvela
