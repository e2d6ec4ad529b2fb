#include "core/async/AsyncWait.h"

#include "core/async/MainThread.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cmath>
#include <ctime>
#include <functional>
#include <limits>
#include <map>
#include <sys/timerfd.h>
#include <unistd.h>

namespace sonvela {

namespace {

// The boot-clock deadlines of the main thread, served by one timerfd on CLOCK_BOOTTIME that is armed for
// the earliest of them. A bound costs an entry and, when it becomes the earliest, one re-arming call:
// no descriptor and no socket notifier of its own, whose registration with the event loop would wake
// the loop each time. Main thread only.
class BootClockTimers {
public:
    // Never destroyed: a wait may end during the program's exit, after function statics are gone.
    static BootClockTimers& instance()
    {
        static BootClockTimers* const timers = new BootClockTimers();
        return *timers;
    }

    // Calls `fire` from the event loop once the boot clock reaches now + `nanoseconds`; an id for
    // remove(), or -1 when the clock cannot be watched.
    int add(long long nanoseconds, std::function<void()> fire)
    {
        if (!watching())
            return -1;
        const int id = m_nextID++;
        m_entries.emplace(id, Entry { now() + std::max(nanoseconds, 1LL), std::move(fire) });
        arm();
        return id;
    }

    void remove(int id)
    {
        // The timer stays armed for a deadline that may be gone: its expiry finds nothing due and re-arms.
        m_entries.erase(id);
    }

private:
    struct Entry {
        long long deadline = 0; // boot-clock nanoseconds
        std::function<void()> fire;
    };

    BootClockTimers() { m_fd = timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC); }

    static long long now()
    {
        timespec clock {};
        clock_gettime(CLOCK_BOOTTIME, &clock);
        return static_cast<long long>(clock.tv_sec) * 1000000000LL + clock.tv_nsec;
    }

    // The notifier belongs to the application object: made again for a later one.
    bool watching()
    {
        if (m_fd < 0 || QCoreApplication::instance() == nullptr)
            return false;
        if (!m_notifier) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, QCoreApplication::instance());
            QObject::connect(m_notifier, &QSocketNotifier::activated, m_notifier, [this] { expire(); });
            m_armedAt = 0;
        }
        return true;
    }

    // Arms the timer for the earliest deadline unless it is armed for that one or an earlier one: an
    // expiry with nothing due only re-arms, and bounds that mostly end early (a send's) cost no call.
    void arm()
    {
        long long earliest = 0;
        for (const auto& [id, entry] : m_entries) {
            if (earliest == 0 || entry.deadline < earliest)
                earliest = entry.deadline;
        }
        if (earliest == 0 || (m_armedAt != 0 && m_armedAt <= earliest))
            return;
        itimerspec due {};
        due.it_value.tv_sec = earliest / 1000000000LL;
        due.it_value.tv_nsec = earliest % 1000000000LL;
        timerfd_settime(m_fd, TFD_TIMER_ABSTIME, &due, nullptr);
        m_armedAt = earliest;
    }

    void expire()
    {
        uint64_t expirations = 0;
        [[maybe_unused]] const ssize_t drained = read(m_fd, &expirations, sizeof expirations);
        m_armedAt = 0;
        const long long reached = now();
        // The due entries leave before any of them runs: a callback may add or remove others.
        std::multimap<long long, std::function<void()>> due;
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (it->second.deadline <= reached) {
                due.emplace(it->second.deadline, std::move(it->second.fire));
                it = m_entries.erase(it);
            } else {
                ++it;
            }
        }
        for (auto& [deadline, fire] : due)
            fire();
        arm();
    }

    int m_fd = -1;
    QPointer<QSocketNotifier> m_notifier;
    long long m_armedAt = 0; // the deadline the timer is armed for; 0 when disarmed
    int m_nextID = 1;
    std::map<int, Entry> m_entries;
};

} // namespace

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
        const auto nanoseconds = static_cast<long long>(std::min(milliseconds, 1.0e12) * 1.0e6);
        m_bootTimerID = BootClockTimers::instance().add(nanoseconds, [weak, onTimeout] {
            if (auto state = weak.lock())
                state->finish(onTimeout);
        });
        if (m_bootTimerID > 0)
            return;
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
    if (m_bootTimerID > 0) {
        BootClockTimers::instance().remove(m_bootTimerID);
        m_bootTimerID = -1;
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
