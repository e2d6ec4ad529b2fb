#pragma once

namespace sonvela {

// Seconds of system uptime on the monotonic clock (stops while the computer sleeps). The clock used
// for capture and arrival times.
double systemUptime();

// Seconds on the monotonic clock that keeps running while the computer sleeps.
double bootUptime();

} // namespace sonvela
