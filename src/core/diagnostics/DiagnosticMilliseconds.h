#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace sonvela {

// Seconds as whole milliseconds, rounded to the nearest with halves away from zero (0.0625 s → 63 ms).
// Values beyond the 64-bit range are clamped to it; a value that is not finite has no milliseconds.
std::optional<int64_t> roundedMilliseconds(double seconds);

// Milliseconds since 1970-01-01 UTC of a wall-clock time, rounded the same way.
int64_t epochMilliseconds(std::chrono::system_clock::time_point date);

} // namespace sonvela
