#include "core/async/TaskSpawner.h"

namespace sonvela {

namespace {

// Runs the body with the body object kept in this coroutine's frame, so that the captures of a lambda
// body outlive every suspension.
QCoro::Task<void> runBody(std::function<QCoro::Task<void>(CancellationToken)> body, CancellationToken token)
{
    co_await body(token);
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
