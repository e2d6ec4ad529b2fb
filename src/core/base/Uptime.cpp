/*
 * Both functions read a POSIX clock with clock_gettime and convert seconds plus nanoseconds to a
 * double; only the clock differs.
 */
#include "core/base/Uptime.h"

#include <ctime>

namespace sonvela {

namespace {

double secondsOf(clockid_t clock)
{
    timespec now {};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

double systemUptime()
{
    return secondsOf(CLOCK_MONOTONIC);
}

double bootUptime()
{
    return secondsOf(CLOCK_BOOTTIME);
}

} // namespace sonvela
