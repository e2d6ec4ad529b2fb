#include "core/async/AsyncWait.h"

#include "core/async/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cmath>
#include <limits>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sonvela {

namespace detail {

WaitState::~WaitState()
{
    release();
}

void WaitState::arm(const CancellationToken& token, std::optional<double> seconds, WaitOutcome onTimeout,
    WaitClock clock)
{
    // The timers and the resumption belong to the main thread's event loop.
    assertMainThread();
    m_token = token;
    if (token.isCancelled()) {
        finish(WaitOutcome::cancelled);
        return;
    }
    std::weak_ptr<WaitState> weak = weak_from_this();
    m_cancelID = m_token.onCancel([weak] {
        if (auto state = weak.lock())
            state->finish(WaitOutcome::cancelled);
    });
    if (!seconds || *seconds == std::numeric_limits<double>::infinity())
        return; // no bound
    const double milliseconds = std::isfinite(*seconds) ? std::max(0.0, *seconds * 1000.0) : 0.0;
    if (clock == WaitClock::boot) {
        m_timerFD = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
        if (m_timerFD >= 0) {
            const auto nanoseconds = static_cast<long long>(std::min(milliseconds, 1.0e12) * 1.0e6);
            itimerspec due {};
            due.it_value.tv_sec = nanoseconds / 1000000000LL;
            due.it_value.tv_nsec = nanoseconds % 1000000000LL;
            if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0)
                due.it_value.tv_nsec = 1; // a zero value would disarm the timer
            timerfd_settime(m_timerFD, 0, &due, nullptr);
            m_timerNotifier = new QSocketNotifier(m_timerFD, QSocketNotifier::Read);
            QObject::connect(m_timerNotifier, &QSocketNotifier::activated, m_timerNotifier, [weak, onTimeout] {
                if (auto state = weak.lock())
                    state->finish(onTimeout);
            });
            return;
        }
        // Without a timerfd the uptime clock is the closest bound there is.
    }
    m_timer = new QTimer();
    m_timer->setSingleShot(true);
    m_timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(m_timer, &QTimer::timeout, m_timer, [weak, onTimeout] {
        if (auto state = weak.lock())
            state->finish(onTimeout);
    });
    m_timer->start(static_cast<int>(std::min(milliseconds, 2.0e9)));
}

void WaitState::finish(WaitOutcome outcome)
{
    complete(outcome, false);
}

void WaitState::finishWithin(WaitOutcome outcome)
{
    complete(outcome, true);
}

void WaitState::complete(WaitOutcome outcome, bool resumeWithin)
{
    if (m_outcome)
        return;
    m_outcome = outcome;
    release();
    if (!m_handle)
        return; // not suspended yet: await_ready sees the outcome
    std::coroutine_handle<> handle = m_handle;
    // Keep this state alive until the coroutine has read its outcome.
    auto self = shared_from_this();
    if (resumeWithin) {
        handle.resume();
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [handle, self] { handle.resume(); }, Qt::QueuedConnection);
}

void WaitState::release()
{
    if (m_cancelID > 0) {
        m_token.removeOnCancel(m_cancelID);
        m_cancelID = -1;
    }
    if (m_timer) {
        m_timer->stop();
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    if (m_timerNotifier) {
        m_timerNotifier->setEnabled(false);
        m_timerNotifier->deleteLater();
        m_timerNotifier = nullptr;
    }
    if (m_timerFD >= 0) {
        close(m_timerFD);
        m_timerFD = -1;
    }
    if (m_cleanup) {
        std::function<void(std::optional<WaitOutcome>)> cleanup = std::move(m_cleanup);
        m_cleanup = nullptr;
        cleanup(m_outcome);
    }
}

} // namespace detail

QCoro::Task<WaitOutcome> sleepFor(double seconds, CancellationToken token, WaitClock clock)
{
    auto state = std::make_shared<detail::WaitState>();
    state->arm(token, seconds, WaitOutcome::completed, clock);
    // The awaiter is a named local: g++ 12 destroys a temporary awaiter inside `co_return co_await`
    // twice, which frees the state while its resumption is queued.
    detail::WaitAwaiter awaiter { state };
    const WaitOutcome outcome = co_await awaiter;
    co_return outcome;
}

AsyncEvent::~AsyncEvent()
{
    std::vector<std::weak_ptr<detail::WaitState>> waiters = std::move(m_waiters);
    for (auto& weak : waiters) {
        if (auto state = weak.lock())
            state->finish(WaitOutcome::cancelled);
    }
}

void AsyncEvent::fire()
{
    fire(false);
}

void AsyncEvent::fireWithin()
{
    fire(true);
}

void AsyncEvent::fire(bool resumeWithin)
{
    if (m_fired)
        return;
    m_fired = true;
    // Nothing of the event is touched after the first resumption: a waiter resumed within may destroy it.
    std::vector<std::weak_ptr<detail::WaitState>> waiters = std::move(m_waiters);
    m_waiters.clear();
    for (auto& weak : waiters) {
        if (auto state = weak.lock()) {
            if (resumeWithin)
                state->finishWithin(WaitOutcome::completed);
            else
                state->finish(WaitOutcome::completed);
        }
    }
}

QCoro::Task<WaitOutcome> AsyncEvent::wait(CancellationToken token, std::optional<double> timeoutSeconds,
    WaitClock clock)
{
    if (m_fired)
        co_return WaitOutcome::completed;
    // Records of waits that ended (timed out or cancelled) go now, so that a poll does not pile them up.
    std::erase_if(m_waiters, [](const std::weak_ptr<detail::WaitState>& weak) {
        const std::shared_ptr<detail::WaitState> state = weak.lock();
        return !state || state->isFinished();
    });
    auto state = std::make_shared<detail::WaitState>();
    m_waiters.push_back(state);
    state->arm(token, timeoutSeconds, WaitOutcome::timedOut, clock);
    // The event may be gone by the time this resumes: touch nothing of it afterwards.
    detail::WaitAwaiter awaiter { state };
    const WaitOutcome outcome = co_await awaiter;
    co_return outcome;
}

} // namespace sonvela
