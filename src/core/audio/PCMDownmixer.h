#pragma once

#include <algorithm>
#include <cmath>

namespace sonvela {

// The stereo-to-mono rule: equal-power sum, clamped to the unit range; a sum that is not a number is 1.
namespace PCMDownmixer {

inline double monoSample(double left, double right)
{
    const double mixed = (left + right) * 0.7071067811865476;
    if (std::isnan(mixed))
        return 1.0;
    return std::clamp(mixed, -1.0, 1.0);
}

} // namespace PCMDownmixer

} // namespace sonvela
