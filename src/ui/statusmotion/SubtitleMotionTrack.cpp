/*
 * Steps a critically damped spring in closed form, so any frame time lands exactly.
 */
#include "ui/statusmotion/SubtitleMotionTrack.h"

#include <cmath>

namespace sonvela {

SubtitleMotionTrack SubtitleMotionTrack::atRest(double value, double rate)
{
    return {value, 0, value, rate};
}

double SubtitleMotionTrack::advance(double dt)
{
    const double d = x - target;
    const double k = rate;
    const double f = std::exp(-k * dt);
    const double g = velocity + k * d;
    // The value follows target + (d + g·t)·e^(−kt), and this is its integral over the step, taken
    // before x moves. rate must be nonzero because the integral divides by k.
    const double integral = target * dt + d * (1 - f) / k + g * (1 - (1 + k * dt) * f) / (k * k);
    x = target + (d + g * dt) * f;
    velocity = (velocity - g * k * dt) * f;
    return integral;
}

void SubtitleMotionTrack::snap()
{
    x = target;
    velocity = 0;
}

bool SubtitleMotionTrack::settled(double tolerance) const
{
    return std::abs(x - target) <= tolerance && std::abs(velocity) <= tolerance;
}

} // namespace sonvela
