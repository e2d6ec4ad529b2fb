#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QObject>
#include <functional>

namespace sonvela {

// The handle of one spawned task: cancelling it wakes the task's pending waits at once (they resume
// with WaitOutcome::cancelled) and aborts its pending network replies.
class TaskHandle {
public:
    TaskHandle() = default;
    explicit TaskHandle(CancellationToken token)
        : m_token(std::move(token))
        , m_valid(true)
    {
    }

    void cancel()
    {
        if (m_valid)
            m_token.cancel();
    }
    bool isCancelled() const { return m_valid && m_token.isCancelled(); }
    // Whether this handle refers to a spawned task at all.
    bool isValid() const { return m_valid; }
    CancellationToken token() const { return m_token; }

private:
    CancellationToken m_token;
    bool m_valid = false;
};

// Starts body as a coroutine on the owner's thread on the next turn of the event loop, never before
// spawnTask returns, and never if the owner is destroyed or the handle cancelled before then. The body
// gets the task's cancellation token; after each co_await it re-checks that its owner is alive (hold a
// QPointer), its state, then the token. An exception that leaves the body is logged as critical (and
// stops the program in builds with checks): a body handles its own failures.
TaskHandle spawnTask(QObject* owner, std::function<QCoro::Task<void>(CancellationToken)> body);

} // namespace sonvela
