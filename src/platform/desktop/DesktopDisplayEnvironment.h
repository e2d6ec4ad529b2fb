#pragma once

#include "core/subtitles/SubtitleDisplayEnvironment.h"

class QScreen;

namespace sonvela {

// The display facts of this desktop: Qt's screens in device-independent pixels (taken as points),
// their physical size as the window system reports it, and text widths in the pinned system font at
// regular weight, measured for a 96-dpi device like the subtitle typesetter's.
//
// Needs a QGuiApplication; main thread only.
class DesktopDisplayEnvironment final : public SubtitleDisplayEnvironment {
public:
    std::vector<SubtitleScreen> screens() const override;
    std::optional<SubtitleScreen> mainScreen() const override;
    double textWidth(const QString& text, double fontSize) const override;

    // The facts of one Qt screen. A reported physical size of zero or less in either direction
    // counts as not reported.
    static SubtitleScreen describe(const QScreen& screen);
};

} // namespace sonvela
