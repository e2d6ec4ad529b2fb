/*
 * Derives the bubble's size from a stored start size, end size and retarget time, with no timer,
 * so any moment can be sampled.
 */
#include "ui/overlay/SubtitleBubbleMotion.h"

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

// Growth is never eased: a dimension at or below its target returns the target; a larger one moves
// towards it by the eased fraction.
double easedDimension(double previous, double target, double eased)
{
    if (previous <= target)
        return target;
    return previous + eased * (target - previous);
}

} // namespace

void SubtitleBubbleMotion::retarget(QSizeF size, double t, bool reduced)
{
    if (initialized && size.width() == target.width() && size.height() == target.height())
        return;
    // The first size is both start and end; under reduced motion the old target is the start;
    // otherwise the start is the size drawn at t, so retargeting mid-shrink does not jump.
    if (!initialized)
        previous = size;
    else if (reduced)
        previous = target;
    else
        previous = sample(t, false);
    target = size;
    started = t;
    initialized = true;
}

QSizeF SubtitleBubbleMotion::sample(double t, bool reduced) const
{
    if (reduced)
        return target;
    // For example, 0.255 s after the start p = (0.255 − 0.18) / 0.15 = 0.5, rest = 0.5 and eased =
    // 1 − 0.125 = 0.875; before the delay p < 0 keeps eased at 0.
    const double p = (t - started - shrinkDelay) / shrinkDuration;
    double eased = 0;
    if (p >= 0) {
        const double rest = 1 - std::min(p, 1.0);
        eased = 1 - rest * rest * rest;
    }
    return {easedDimension(previous.width(), target.width(), eased),
        easedDimension(previous.height(), target.height(), eased)};
}

bool SubtitleBubbleMotion::isMoving(double t, bool reduced) const
{
    if (reduced)
        return false;
    // Only a shrink animates, and it ends 0.33 s after started.
    const bool shrinking = previous.width() > target.width() || previous.height() > target.height();
    return shrinking && t - started < shrinkDelay + shrinkDuration;
}

double SubtitleBubbleMotion::glint(double age, bool reduced)
{
    if (reduced || std::isnan(age) || age < 0 || age >= glintDuration)
        return 0;
    // A 20 ms rise times a 105 ms decay, scaled by 1.8 and capped at 1, then faded to 0 over the
    // last 0.1 s before 0.38 s.
    const double rise = 1 - std::exp(-age / 0.02);
    const double fall = std::exp(-age / 0.105);
    const double strength = std::min(1.8 * rise * fall, 1.0);
    const double fade = std::clamp((glintDuration - age) / 0.1, 0.0, 1.0);
    return fade * fade * strength;
}

} // namespace sonvela
