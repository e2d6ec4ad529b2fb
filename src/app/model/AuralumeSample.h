#pragma once

#include "app/model/AuralumeMode.h"

#include <array>

namespace sonvela {

// The light effect's drawing state: sixteen values moved by the motion and drawn by the renderer.
struct AuralumeSample {
    double amp = 0; // overall light amount
    double sat = 0; // colour saturation
    double speed = 0; // flow speed
    double tintMix = 0; // how far the warning tint replaces the normal colours
    double cool = 0; // colour temperature
    double bright = 0; // brightness
    double connect = 0; // the connecting pattern
    double neutral = 0; // the muted look
    std::array<double, 3> tint { 1, 1, 1 }; // the warning tint, RGB
    double phase = 0; // flow position
    double logo = 0; // wordmark visibility
    double weave = 0; // slow modulations
    double peakA = 0;
    double peakB = 0;
    double violetCyan = 0; // strengths of the two accent palettes
    double redBlue = 0;

    // The sample each mode settles on.
    static AuralumeSample preset(AuralumeMode mode);

    friend bool operator==(const AuralumeSample&, const AuralumeSample&) = default;
};

} // namespace sonvela
