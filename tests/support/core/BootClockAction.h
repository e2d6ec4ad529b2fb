#pragma once

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace sonvela::test {

// An action run by the main thread's boot-clock timer, the one that serves every WaitClock::boot bound,
// in the same pass of the event loop as the bounds armed before it: the timer ends the waits of all
// that are due in the order of their deadlines, and their coroutines resume only on a later pass (each
// resumption is queued). So a test acts between a bound's expiry and its coroutine's resumption.
class BootClockAction {
public:
    // Arms the action `seconds` from now and holds the main thread until the boot clock has passed that
    // moment: the action and every bound armed before it with no later deadline are then due together.
    BootClockAction(double seconds, std::function<void()> action)
        : m_state(std::make_shared<sonvela::detail::WaitState>())
    {
        m_state->setCleanup([this, action = std::move(action)](std::optional<WaitOutcome> outcome) {
            if (outcome != WaitOutcome::timedOut)
                return;
            m_ran = true;
            action();
            // Queued after whatever the pass has queued so far.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [delivered = m_delivered] { *delivered = true; }, Qt::QueuedConnection);
        });
        m_state->arm(CancellationToken(), seconds, WaitOutcome::timedOut, WaitClock::boot);
        const double due = bootUptime() + seconds + 0.002;
        while (bootUptime() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    BootClockAction(const BootClockAction&) = delete;
    BootClockAction& operator=(const BootClockAction&) = delete;

    bool hasRun() const { return m_ran; }
    // Whether what was queued by the end of the action has been delivered: the resumptions of the
    // bounds whose deadlines came before its own among them.
    bool queuedHasRun() const { return *m_delivered; }

private:
    std::shared_ptr<sonvela::detail::WaitState> m_state;
    bool m_ran = false;
    std::shared_ptr<bool> m_delivered = std::make_shared<bool>(false);
};

} // namespace sonvela::test
