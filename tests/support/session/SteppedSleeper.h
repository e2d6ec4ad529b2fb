#pragma once

#include "core/async/AsyncWait.h"
#include "support/core/EventLoop.h"

#include <QCoroTask>

#include <algorithm>
#include <memory>
#include <vector>

namespace sonvela::test {

// Sleeps on a clock that moves only when the test advances it: each sleep ends when the stepped time
// reaches its deadline (or its token is cancelled). Every requested length is kept in `requested`.
class SteppedSleeper {
public:
    QCoro::Task<WaitOutcome> sleep(double seconds, CancellationToken token)
    {
        requested.push_back(seconds);
        auto event = std::make_shared<AsyncEvent>();
        m_pending.push_back({ m_elapsed + std::max(0.0, seconds), seconds, event });
        co_return co_await event->wait(std::move(token), std::nullopt);
    }

    // The earliest deadline at or before `target`, or none.
    std::optional<double> nextDeadline(double target)
    {
        prune();
        std::optional<double> next;
        for (const Pending& pending : m_pending) {
            if (pending.deadline <= target && (!next || pending.deadline < *next))
                next = pending.deadline;
        }
        return next;
    }

    // Moves the stepped time to `to` and wakes every sleep due by then (from the event loop).
    void wakeDue(double to)
    {
        m_elapsed = to;
        std::vector<std::shared_ptr<AsyncEvent>> due;
        for (const Pending& pending : m_pending) {
            if (pending.deadline <= to) {
                if (std::shared_ptr<AsyncEvent> event = pending.event.lock())
                    due.push_back(event);
            }
        }
        std::erase_if(m_pending, [to](const Pending& pending) { return pending.deadline <= to; });
        for (const std::shared_ptr<AsyncEvent>& event : due)
            event->fire();
        drainEventLoop();
    }

    double elapsed() const { return m_elapsed; }
    // Sleeps still waiting.
    std::size_t pendingCount()
    {
        prune();
        return m_pending.size();
    }

    std::vector<double> requested;

    // The session's maintenance tick sleeps this long, again and again.
    static constexpr double tickSeconds = 0.25;
    // The lengths asked for, and the sleeps still waiting, leaving out the tick's.
    std::vector<double> requestedBesidesTick() const
    {
        std::vector<double> lengths;
        for (const double seconds : requested) {
            if (seconds != tickSeconds)
                lengths.push_back(seconds);
        }
        return lengths;
    }
    std::size_t pendingBesidesTickCount()
    {
        prune();
        return static_cast<std::size_t>(std::count_if(m_pending.begin(), m_pending.end(),
            [](const Pending& pending) { return pending.length != tickSeconds; }));
    }

private:
    struct Pending {
        double deadline;
        double length;
        std::weak_ptr<AsyncEvent> event;
    };
    void prune()
    {
        // A cancelled sleep ends its coroutine, which drops its event.
        std::erase_if(m_pending, [](const Pending& pending) { return pending.event.expired(); });
    }

    double m_elapsed = 0;
    std::vector<Pending> m_pending;
};

} // namespace sonvela::test
