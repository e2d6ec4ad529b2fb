#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

class QDBusPendingCallWatcher;

namespace sonvela {

// The StatusNotifierItem tray of a session bus: whether a host shows items (the service
// "org.kde.StatusNotifierWatcher" runs and its property IsStatusNotifierHostRegistered is true, the test
// Qt makes before it puts a tray icon there). The watch never waits for the watcher: it asks without
// blocking when told to, when the watcher service starts (a desktop's shell restarting with its host) and
// when a host registers with a running watcher (its signal StatusNotifierHostRegistered), and says
// hostAppeared only on the watcher's own answer, so that whoever then makes a tray icon (Qt asks the watcher
// again then, blocking) meets a watcher that answers.
// A question without an answer within answerTimeoutMs (a desktop busy at login) or one the watcher cannot
// answer yet (its name is on the bus before its object) tells nothing: it is asked again askAgainMs later,
// for as long as it takes. A definite answer that no host is there (the watcher's own, no watcher on the
// bus, or no bus at all) is said with noHost, and the watch goes on listening. Main thread only.
class StatusNotifierHostWatch : public QObject {
    Q_OBJECT
public:
    static inline const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
    static inline const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
    static inline const QString watcherInterface = QStringLiteral("org.kde.StatusNotifierWatcher");
    // How long one question to the watcher may take before it counts as unanswered.
    static constexpr int answerTimeoutMs = 2000;
    // How long after a question that told nothing the watcher is asked again.
    static constexpr int askAgainMs = 500;

    explicit StatusNotifierHostWatch(QDBusConnection bus = QDBusConnection::sessionBus(), QObject* parent = nullptr);
    ~StatusNotifierHostWatch() override;

    // Asks the watcher now without waiting; the answer comes as hostAppeared or noHost (without a connected
    // bus, noHost at once).
    void ask();

Q_SIGNALS:
    // The watcher answered that a host shows items.
    void hostAppeared();
    // No host shows items now: the watcher said so, or no watcher runs, or there is no bus.
    void noHost();

private Q_SLOTS:
    void hostRegisteredWithWatcher();

private:
    void answered(QDBusPendingCallWatcher* answer);

    QDBusConnection m_bus;
    QTimer m_askAgain;
};

} // namespace sonvela
