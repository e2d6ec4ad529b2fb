/*
 * Builds the drawing state each light-effect mode settles on. Every preset goes through one helper
 * that sets the eight per-mode levels and the tint. The helper also gives every mode the same flow
 * position and wordmark visibility, and leaves the remaining fields at their zero defaults.
 */
#include "app/model/AuralumeSample.h"

namespace sonvela {
namespace {

AuralumeSample make(double amp, double sat, double speed, double tintMix, double cool, double bright,
    double connect, double neutral, std::array<double, 3> tint)
{
    AuralumeSample sample;
    sample.amp = amp;
    sample.sat = sat;
    sample.speed = speed;
    sample.tintMix = tintMix;
    sample.cool = cool;
    sample.bright = bright;
    sample.connect = connect;
    sample.neutral = neutral;
    sample.tint = tint;
    // Equal across presets, so changing mode by itself never moves the flow position or hides the
    // wordmark.
    sample.phase = 0.9;
    sample.logo = 1;
    return sample;
}

} // namespace

AuralumeSample AuralumeSample::preset(AuralumeMode mode)
{
    switch (mode) {
    case AuralumeMode::idle:
        return make(0.07, 0, 0.13, 0, 0, 0.64, 0, 0, { 1, 1, 1 });
    case AuralumeMode::connecting:
        return make(0.8, 1, 0.38, 0, 1, 0.88, 1, 0, { 1, 1, 1 });
    case AuralumeMode::mute:
        return make(0.94, 0, 0.9, 0, 0, 0.85, 0, 1, { 1, 1, 1 });
    case AuralumeMode::waiting:
        return make(0.94, 1, 0.72, 0, 0, 1, 0, 0, { 1, 1, 1 });
    case AuralumeMode::recovering:
        return make(1.065, 1, 0.9, 0, 1, 1, 0, 0, { 1, 1, 1 });
    case AuralumeMode::stalled:
        // Only stalled and error set tintMix to 1, so only they replace the normal colours with
        // their own tint.
        return make(0.34, 0, 0.2, 1, 0, 0.85, 0, 0, { 1, 0.47, 0.055 });
    case AuralumeMode::error:
        return make(0.12, 0, 0.08, 1, 0, 0.8, 0, 0, { 1, 0.08, 0.13 });
    }
    // A value outside the declared modes gets the idle preset.
    return make(0.07, 0, 0.13, 0, 0, 0.64, 0, 0, { 1, 1, 1 });
}

} // namespace sonvela
