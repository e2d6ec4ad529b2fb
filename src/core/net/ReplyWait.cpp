/*
 * Waits for a network reply inside a coroutine by tying the reply's signals to a shared wait
 * state. The finished signal ends the wait as completed, and the reply's destruction ends it as
 * cancelled; the state's token and time-out end it otherwise. On any end the cleanup drops both
 * connections and aborts the reply if it is still alive and unfinished.
 */
#include "core/net/ReplyWait.h"

#include <QNetworkReply>
#include <QPointer>

namespace sonvela {

QCoro::Task<WaitOutcome> awaitReply(QNetworkReply* reply, CancellationToken token, double timeoutSeconds)
{
    if (reply == nullptr || reply->isFinished())
        co_return WaitOutcome::completed;
    auto state = std::make_shared<detail::WaitState>();
    // The lambdas hold only a weak reference, so a signal that arrives once the state is gone does
    // nothing.
    std::weak_ptr<detail::WaitState> weak = state;
    QPointer<QNetworkReply> guarded(reply);
    const QMetaObject::Connection finished = QObject::connect(reply, &QNetworkReply::finished, reply, [weak] {
        if (auto alive = weak.lock())
            alive->finish(WaitOutcome::completed);
    });
    const QMetaObject::Connection destroyed = QObject::connect(reply, &QObject::destroyed, [weak] {
        if (auto alive = weak.lock())
            alive->finish(WaitOutcome::cancelled);
    });
    state->setCleanup([finished, destroyed, guarded](std::optional<WaitOutcome> outcome) {
        QObject::disconnect(finished);
        QObject::disconnect(destroyed);
        // Cancellation and the time-out abort the request at once.
        if (outcome && *outcome != WaitOutcome::completed && guarded && !guarded->isFinished())
            guarded->abort();
    });
    state->arm(token, timeoutSeconds, WaitOutcome::timedOut);
    detail::WaitAwaiter awaiter { state };
    const WaitOutcome outcome = co_await awaiter;
    co_return outcome;
}

} // namespace sonvela
