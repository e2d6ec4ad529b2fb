#pragma once

#include "core/subtitles/SubtitleScreen.h"

#include <optional>

namespace sonvela {

// The size facts of one screen that the display recommendations use.
struct SubtitleScreenMetrics {
    double visibleWidth = 0; // points
    double visibleHeight = 0; // points
    double backingScale = 1; // kept; every threshold is in points
    std::optional<double> diagonalInches; // only when plausible

    // Nothing without a screen. The diagonal comes from the reported physical size and is kept only
    // when it lies within 10…45 inches and the pixel density within 80…350 pixels per inch.
    static std::optional<SubtitleScreenMetrics> of(const std::optional<SubtitleScreen>& screen);

    friend bool operator==(const SubtitleScreenMetrics&, const SubtitleScreenMetrics&) = default;
};

} // namespace sonvela
