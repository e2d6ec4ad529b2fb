#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace sonvela {

enum class WaitOutcome { completed, timedOut, cancelled };

// The clock a bounded wait runs on: system uptime (CLOCK_MONOTONIC, stands still while the computer
// sleeps) or the clock that keeps running through sleep (CLOCK_BOOTTIME).
enum class WaitClock { uptime, boot };

namespace detail {

// One suspended wait: resumed exactly once, by whichever of its sources finishes first. The
// coroutine is resumed from the event loop, never from inside the call that finished the wait, unless
// that call asks for it (finishWithin).
class WaitState : public std::enable_shared_from_this<WaitState> {
public:
    ~WaitState();
    void finish(WaitOutcome outcome);
    // Finishes the wait and resumes a suspended coroutine before returning.
    void finishWithin(WaitOutcome outcome);
    bool isFinished() const { return m_outcome.has_value(); }

    // Arms the bound and the cancellation; finishes at once when the token is already cancelled. No bound
    // (absent or +infinity) waits until finished otherwise. Called on the main thread only.
    void arm(const CancellationToken& token, std::optional<double> seconds, WaitOutcome onTimeout,
        WaitClock clock = WaitClock::uptime);
    // Runs once when the wait ends (or the state is dropped), with the outcome if there is one.
    void setCleanup(std::function<void(std::optional<WaitOutcome>)> cleanup) { m_cleanup = std::move(cleanup); }

    std::optional<WaitOutcome> m_outcome;
    std::coroutine_handle<> m_handle;

private:
    void complete(WaitOutcome outcome, bool resumeWithin);
    void release();

    CancellationToken m_token;
    int m_cancelID = -1;
    QTimer* m_timer = nullptr;
    // The boot-clock bound: an entry of the main thread's one boot-clock timer.
    int m_bootTimerID = -1;
    std::function<void(std::optional<WaitOutcome>)> m_cleanup;
};

struct WaitAwaiter {
    std::shared_ptr<WaitState> state;
    bool await_ready() const noexcept { return state->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle) { state->m_handle = handle; }
    WaitOutcome await_resume() const { return *state->m_outcome; }
};

} // namespace detail

// Sleeps for the given seconds of the clock; a cancelled token wakes it at once with `cancelled`.
QCoro::Task<WaitOutcome> sleepFor(double seconds, CancellationToken token, WaitClock clock = WaitClock::uptime);

// A one-shot event that coroutines wait on with a bound and a cancellation token. Waiters resume on the
// main thread; destroying the event resumes the remaining waiters with `cancelled`.
class AsyncEvent {
public:
    AsyncEvent() = default;
    ~AsyncEvent();
    AsyncEvent(const AsyncEvent&) = delete;
    AsyncEvent& operator=(const AsyncEvent&) = delete;

    void fire();
    // Fires and resumes the waiters before returning, in this call: for a caller that is ready for
    // whatever the waiters do next (they may destroy the event and the caller's objects meanwhile).
    void fireWithin();
    bool isFired() const { return m_fired; }
    QCoro::Task<WaitOutcome> wait(CancellationToken token, std::optional<double> timeoutSeconds,
        WaitClock clock = WaitClock::uptime);
    // How many wait records the event holds: the waits in progress, plus at most the last one ended.
    std::size_t waiterRecordCount() const { return m_waiters.size(); }

private:
    void fire(bool resumeWithin);

    bool m_fired = false;
    std::vector<std::weak_ptr<detail::WaitState>> m_waiters;
};

} // namespace sonvela
