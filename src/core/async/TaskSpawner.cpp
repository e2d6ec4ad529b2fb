#include "core/async/TaskSpawner.h"

#include "core/async/AsyncLog.h"
#include "core/base/Checks.h"

#include <exception>

namespace sonvela {

namespace {

// Runs the body with the body object kept in this coroutine's frame, so that the captures of a lambda
// body outlive every suspension. Nobody awaits a spawned task, so an exception leaving the body ends here:
// it is logged, and in builds with checks it stops the program.
QCoro::Task<void> runBody(std::function<QCoro::Task<void>(CancellationToken)> body, CancellationToken token)
{
    QString failure;
    try {
        co_await body(token);
        co_return;
    } catch (const std::exception& error) {
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = QStringLiteral("an exception of unknown type");
    }
    qCCritical(asyncLog).noquote() << "task ended with an exception:" << failure;
    SONVELA_CHECK(failure.isEmpty(), "a spawned task ended with an exception");
}

} // namespace

TaskHandle spawnTask(QObject* owner, std::function<QCoro::Task<void>(CancellationToken)> body)
{
    CancellationToken token;
    QMetaObject::invokeMethod(
        owner,
        [body = std::move(body), token]() mutable {
            if (token.isCancelled())
                return;
            // The returned task is dropped: the coroutine goes on and frees itself when it ends.
            runBody(std::move(body), token);
        },
        Qt::QueuedConnection);
    return TaskHandle(token);
}

} // namespace sonvela
