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

bool saysYes(const QDBusMessage& answer)
{
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty())
        return false;
    return answer.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

} // namespace

StatusNotifierHostWatch::StatusNotifierHostWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected())
        return;
    auto* services = new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(services, &QDBusServiceWatcher::serviceRegistered, this, &StatusNotifierHostWatch::askWatcher);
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

bool StatusNotifierHostWatch::hostRegistered(QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    return saysYes(bus.call(hostQuestion(), QDBus::Block, answerTimeoutMs));
}

void StatusNotifierHostWatch::hostRegisteredWithWatcher()
{
    Q_EMIT hostAppeared();
}

void StatusNotifierHostWatch::askWatcher()
{
    // A watcher that has just started may already have its host (a desktop's shell restarting).
    auto* answer = new QDBusPendingCallWatcher(m_bus.asyncCall(hostQuestion(), answerTimeoutMs), this);
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        finished->deleteLater();
        if (saysYes(finished->reply()))
            Q_EMIT hostAppeared();
    });
}

} // namespace sonvela
