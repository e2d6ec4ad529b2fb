#pragma once

namespace sonvela {

// One critically damped spring: a value chasing its target, moved by the exact solution of the spring
// equation (no numerical integration), so any step size lands where a continuous spring would be.
struct SubtitleMotionTrack {
    double x = 0;
    double velocity = 0;
    double target = 0;
    // Stiffness, per second.
    double rate = 25;

    // A track at rest on `value`.
    static SubtitleMotionTrack atRest(double value, double rate);

    // Moves the spring by `dt` seconds and returns the integral of its value over the step.
    double advance(double dt);
    // Jumps to the target with no velocity.
    void snap();
    // True when the value is within `tolerance` of the target and the velocity within `tolerance` per second.
    bool settled(double tolerance) const;
};

} // namespace sonvela
