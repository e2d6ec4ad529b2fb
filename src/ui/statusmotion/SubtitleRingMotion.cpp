/*
 * Turns each activity state into targets for the ring's arc length, angular speed, secondary arc
 * and its opacity, stroke width and colour, and moves one SubtitleMotionTrack per quantity towards
 * them. retarget swaps targets and rates when the state changes, advance moves the tracks by
 * elapsed time and adds the angular track's result to the phase, and sample clamps the current
 * values into drawing input. The shared reduced flag short-circuits both: advance does nothing and
 * retarget snaps every track onto its new target. settled holds shape and colour tracks to
 * separate tolerances.
 */
#include "ui/statusmotion/SubtitleRingMotion.h"

#include "ui/statusmotion/SubtitleCrystalStyle.h"

#include <algorithm>
#include <cstdint>

namespace sonvela {

namespace {

// Rates handed to the tracks by retarget: receiving gets its own shape rate and failed its own
// colour rate, every other state the defaults.
constexpr double kShapeRate = 29;
constexpr double kReceivingShapeRate = 25;
constexpr double kColorRate = 43;
constexpr double kFailedColorRate = 80;
// An orbiting arc covers 62 of the ring's 170.9 units, about 36 % of the circle.
constexpr double kOrbitLength = 62;
constexpr double kRestrictedLength = 29;
constexpr double kRestrictedSecondary = 20;
constexpr double kWidth = 7.3;
constexpr double kRestrictedWidth = 7.0;
// Upper bound applied to the secondary arc in sample.
constexpr double kSecondaryMaximum = 20;
// Below these the drawing cannot change by a visible amount: a thousandth of a design unit (a fifth of
// a thousandth of a point at 24 pt) and a thousandth of a colour step's range.
constexpr double kShapeTolerance = 1e-3;
constexpr double kColorTolerance = 1e-4;

// Packed as 0xRRGGBB, split into components by rgb; waiting and receiving share one colour, and
// the return after the switch covers values outside the listed enumerators.
uint32_t packedColor(TranslationActivityState state)
{
    switch (state) {
    case TranslationActivityState::idle:
        return 0x969CA8;
    case TranslationActivityState::connecting:
        return 0x66B8FF;
    case TranslationActivityState::waiting:
    case TranslationActivityState::receiving:
        return 0x38E58C;
    case TranslationActivityState::paused:
        return 0x6666FC;
    case TranslationActivityState::stalled:
        return 0xFFD350;
    case TranslationActivityState::restricted:
        return 0xFFAD63;
    case TranslationActivityState::failed:
        return 0xFF7A88;
    }
    return 0x969CA8;
}

} // namespace

SubtitleRingMotion::SubtitleRingMotion(TranslationActivityState initialState, double initialPhase)
    : state(initialState)
    , phase(initialPhase)
    , length(SubtitleMotionTrack::atRest(targetLength(initialState), initialRate))
    , omega(SubtitleMotionTrack::atRest(targetOmega(initialState), initialRate))
    , secondary(SubtitleMotionTrack::atRest(targetSecondary(initialState), initialRate))
    , secondaryOpacity(SubtitleMotionTrack::atRest(targetSecondaryOpacity(initialState), initialRate))
    , width(SubtitleMotionTrack::atRest(targetWidth(initialState), initialRate))
{
    const std::array<double, 3> color = rgb(initialState);
    for (size_t i = 0; i < colors.size(); ++i)
        colors[i] = SubtitleMotionTrack::atRest(color[i], initialRate);
}

double SubtitleRingMotion::targetLength(TranslationActivityState s)
{
    if (s == TranslationActivityState::restricted)
        return kRestrictedLength;
    // Restricted is tested first, so it keeps its short arc whatever orbiting says of it; other
    // non-orbiting states draw the full circumference, a closed ring.
    return SubtitleCrystalStyle::orbiting(s) ? kOrbitLength : circumference;
}

double SubtitleRingMotion::targetOmega(TranslationActivityState s)
{
    // Degrees per second for one turn per period: a period of 1.5 gives 240.
    return SubtitleCrystalStyle::orbiting(s) ? 360.0 / SubtitleCrystalStyle::period(s) : 0.0;
}

double SubtitleRingMotion::targetSecondary(TranslationActivityState s)
{
    return s == TranslationActivityState::restricted ? kRestrictedSecondary : 0.0;
}

double SubtitleRingMotion::targetSecondaryOpacity(TranslationActivityState s)
{
    return s == TranslationActivityState::restricted ? 1.0 : 0.0;
}

double SubtitleRingMotion::targetWidth(TranslationActivityState s)
{
    return s == TranslationActivityState::restricted ? kRestrictedWidth : kWidth;
}

std::array<double, 3> SubtitleRingMotion::rgb(TranslationActivityState s)
{
    const uint32_t packed = packedColor(s);
    // Each byte becomes a fraction of 255: 0xFF0080 gives 1.0, 0.0 and 128 / 255 ≈ 0.502.
    return {double((packed >> 16) & 0xFF) / 255.0, double((packed >> 8) & 0xFF) / 255.0, double(packed & 0xFF) / 255.0};
}

void SubtitleRingMotion::retarget(TranslationActivityState newState)
{
    // Called every frame with the same state, this return keeps the tracks' targets and rates
    // untouched instead of resetting them.
    if (newState == state)
        return;
    state = newState;
    // One rate serves every shape track, the angular speed included.
    const double shapeRate = newState == TranslationActivityState::receiving ? kReceivingShapeRate : kShapeRate;
    const double colorRate = newState == TranslationActivityState::failed ? kFailedColorRate : kColorRate;
    length.target = targetLength(newState);
    omega.target = targetOmega(newState);
    secondary.target = targetSecondary(newState);
    secondaryOpacity.target = targetSecondaryOpacity(newState);
    width.target = targetWidth(newState);
    for (SubtitleMotionTrack* track : {&length, &omega, &secondary, &secondaryOpacity, &width})
        track->rate = shapeRate;
    const std::array<double, 3> color = rgb(newState);
    for (size_t i = 0; i < colors.size(); ++i) {
        colors[i].target = color[i];
        colors[i].rate = colorRate;
    }
    // Under reduce-motion the new state shows at once, since advance will never move the tracks.
    if (reduced)
        snap();
}

void SubtitleRingMotion::advance(double dt)
{
    if (reduced)
        return;
    // The angular track is advanced apart from the others because its result is the phase
    // increment.
    phase += omega.advance(dt);
    for (SubtitleMotionTrack* track : {&length, &secondary, &secondaryOpacity, &width})
        track->advance(dt);
    for (SubtitleMotionTrack& track : colors)
        track.advance(dt);
}

void SubtitleRingMotion::snap()
{
    for (SubtitleMotionTrack* track : {&length, &omega, &secondary, &secondaryOpacity, &width})
        track->snap();
    for (SubtitleMotionTrack& track : colors)
        track.snap();
}

SubtitleRingSample SubtitleRingMotion::sample() const
{
    SubtitleRingSample result;
    result.state = state;
    result.phase = phase;
    // The clamps keep drawing input in range whatever the tracks hold: the arc is never longer
    // than a full circle, components stay within 0 to 1; the width is passed through unclamped.
    result.length = std::clamp(length.x, 0.0, circumference);
    result.secondary = std::clamp(secondary.x, 0.0, kSecondaryMaximum);
    result.secondaryOpacity = std::clamp(secondaryOpacity.x, 0.0, 1.0);
    // After a snap omega.x holds the target speed, but a reduced ring is reported still, matching
    // a phase that no longer advances.
    result.omega = reduced ? 0.0 : omega.x;
    result.width = width.x;
    for (size_t i = 0; i < colors.size(); ++i)
        result.rgb[i] = std::clamp(colors[i].x, 0.0, 1.0);
    return result;
}

bool SubtitleRingMotion::settled() const
{
    // Every track must pass; colours use a tenfold finer tolerance than shapes.
    for (const SubtitleMotionTrack* track : {&length, &omega, &secondary, &secondaryOpacity, &width}) {
        if (!track->settled(kShapeTolerance))
            return false;
    }
    for (const SubtitleMotionTrack& track : colors) {
        if (!track.settled(kColorTolerance))
            return false;
    }
    return true;
}

} // namespace sonvela
