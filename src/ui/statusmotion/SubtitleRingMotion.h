#pragma once

#include "core/health/TranslationActivityState.h"
#include "ui/statusmotion/SubtitleMotionTrack.h"
#include "ui/statusmotion/SubtitleRingSample.h"

#include <array>

namespace sonvela {

// The status ring's motion: every visual quantity is a critically damped spring chasing the target of
// the current activity state, and the orbit angle is the time integral of the smoothed angular speed,
// so a change of state never makes the arc jump. Pure; nothing here draws.
struct SubtitleRingMotion {
    // 2π × 27.2: the ring's full circumference in design units.
    static constexpr double circumference = 170.90264035528475;
    static constexpr double initialRate = 25;

    TranslationActivityState state = TranslationActivityState::idle;
    double phase = 0;
    // Reduce-motion in force: no time advance, every retarget snaps.
    bool reduced = false;
    SubtitleMotionTrack length;
    SubtitleMotionTrack omega;
    SubtitleMotionTrack secondary;
    SubtitleMotionTrack secondaryOpacity;
    SubtitleMotionTrack width;
    std::array<SubtitleMotionTrack, 3> colors;

    // Every track at rest on the targets of `state`, rate 25.
    SubtitleRingMotion(TranslationActivityState state, double phase);

    // The targets of a state.
    static double targetLength(TranslationActivityState state);
    static double targetOmega(TranslationActivityState state);
    static double targetSecondary(TranslationActivityState state);
    static double targetSecondaryOpacity(TranslationActivityState state);
    static double targetWidth(TranslationActivityState state);
    // The arcs' colour of a state, components from 0 to 1.
    static std::array<double, 3> rgb(TranslationActivityState state);

    // Takes the targets and rates of a new state; current values and velocities stay. The state already
    // in force changes nothing.
    void retarget(TranslationActivityState newState);
    // Moves every spring by `dt` seconds (finite, not negative) and the phase by the integral of the
    // speed; nothing while reduced.
    void advance(double dt);
    // Every track on its target with no velocity; the phase stays.
    void snap();
    // The current drawing input, clamped.
    SubtitleRingSample sample() const;
    // True when no track would move visibly any more.
    bool settled() const;
};

} // namespace sonvela
