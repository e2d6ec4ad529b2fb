#pragma once

#include "core/async/AsyncWait.h"

#include <QCoro/QCoroTask>

namespace sonvela {

// Waits `seconds` on `clock` while the event loop runs (the modes' steps wait for the interface or the
// session to move on). A cancelled wait ends the mode as cancelled.
QCoro::Task<void> validationPause(double seconds, WaitClock clock = WaitClock::uptime);

} // namespace sonvela
