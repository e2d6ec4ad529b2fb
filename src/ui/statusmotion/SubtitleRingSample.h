#pragma once

#include "core/health/TranslationActivityState.h"

#include <array>

namespace sonvela {

// One frame's drawing input of the status ring. Lengths and widths are units of the crystal face's
// 120 × 120 design space, angles degrees, colours sRGB components from 0 to 1.
struct SubtitleRingSample {
    TranslationActivityState state = TranslationActivityState::idle;
    // Where the main arc starts; grows without wrapping.
    double phase = 0;
    double length = 0;
    double secondary = 0;
    double secondaryOpacity = 0;
    // Degrees per second.
    double omega = 0;
    double width = 0;
    std::array<double, 3> rgb {0, 0, 0};

    bool operator==(const SubtitleRingSample&) const = default;
};

} // namespace sonvela
