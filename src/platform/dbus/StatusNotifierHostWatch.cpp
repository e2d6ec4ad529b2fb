#include "platform/dbus/StatusNotifierHostWatch.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace sonvela {

namespace {

// The watcher's IsStatusNotifierHostRegistered, asked without starting a watcher that is not running.
QDBusMessage hostQuestion()
{
    QDBusMessage question = QDBusMessage::createMethodCall(StatusNotifierHostWatch::watcherService,
        StatusNotifierHostWatch::watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    question.setArguments({StatusNotifierHostWatch::watcherInterface, QStringLiteral("IsStatusNotifierHostRegistered")});
    question.setAutoStartService(false);
    return question;
}

enum class Answer { host, noHost, notKnownYet };

Answer answerOf(const QDBusMessage& reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage) {
        const bool yes = !reply.arguments().isEmpty() && reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
        return yes ? Answer::host : Answer::noHost;
    }
    // No watcher owns the name (the service watcher sees one that starts later), or the bus is gone.
    const QString error = reply.errorName();
    if (error == QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")
        || error == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
        || error == QStringLiteral("org.freedesktop.DBus.Error.Disconnected"))
        return Answer::noHost;
    // No answer in time, or a watcher that is still coming up (its object or property not there yet).
    return Answer::notKnownYet;
}

} // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    m_askAgain.setSingleShot(true);
    m_askAgain.setInterval(askAgainMs);
    connect(&m_askAgain, &QTimer::timeout, this, &StatusNotifierHostWatch::ask);
    if (!m_bus.isConnected())
        return;
    // Both are listened to before the first question goes out on the same connection, so a watcher or host
    // that comes after that question is seen.
    auto* services = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(services, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierHostWatch::ask);
    // From whichever connection serves the watcher, also one that starts later.
    m_bus.connect(QString(), watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
        SLOT(hostRegisteredWithWatcher()));
}

StatusNotifierHostWatch::~StatusNotifierHostWatch()
{
    if (m_bus.isConnected()) {
        m_bus.disconnect(QString(), watcherPath, watcherInterface, QStringLiteral("StatusNotifierHostRegistered"), this,
            SLOT(hostRegisteredWithWatcher()));
    }
}

void StatusNotifierHostWatch::ask()
{
    if (!m_bus.isConnected()) {
        Q_EMIT noHost();
        return;
    }
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuestion(), answerTimeoutMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, &StatusNotifierHostWatch::answered);
}

void StatusNotifierHostWatch::hostRegisteredWithWatcher()
{
    // The host counts once the watcher also answers a question: it may be busy again right after its signal.
    ask();
}

void StatusNotifierHostWatch::answered(QDBusPendingCallWatcher* answer)
{
    answer->deleteLater();
    switch (answerOf(answer->reply())) {
    case Answer::host:
        m_askAgain.stop();
        Q_EMIT hostAppeared();
        break;
    case Answer::noHost:
        m_askAgain.stop();
        Q_EMIT noHost();
        break;
    case Answer::notKnownYet:
        m_askAgain.start();
        break;
    }
}

} // namespace sonvela
