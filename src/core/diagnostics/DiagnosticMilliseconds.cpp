/*
 * Converts seconds and clock times to whole milliseconds, halves rounded away from zero.
 */
#include "core/diagnostics/DiagnosticMilliseconds.h"

#include <cmath>
#include <limits>

namespace sonvela {

std::optional<int64_t> roundedMilliseconds(double seconds)
{
    if (!std::isfinite(seconds))
        return std::nullopt;
    const double milliseconds = std::round(seconds * 1000.0);
    // 2^63 is exactly representable; anything at or beyond it does not fit.
    constexpr double limit = 9223372036854775808.0;
    if (milliseconds >= limit)
        return std::numeric_limits<int64_t>::max();
    // -2^63 itself fits, so only values below it clamp to the minimum.
    if (milliseconds < -limit)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(milliseconds);
}

int64_t epochMilliseconds(std::chrono::system_clock::time_point date)
{
    const int64_t nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(date.time_since_epoch()).count();
    constexpr int64_t perMillisecond = 1'000'000;
    // Integer division truncates toward zero, so the remainder decides: -1'500'000 ns gives -1
    // with remainder -500'000, rounded to -2 ms.
    int64_t milliseconds = nanoseconds / perMillisecond;
    const int64_t remainder = nanoseconds % perMillisecond;
    if (remainder >= perMillisecond / 2)
        ++milliseconds;
    else if (remainder <= -perMillisecond / 2)
        --milliseconds;
    return milliseconds;
}

} // namespace sonvela
