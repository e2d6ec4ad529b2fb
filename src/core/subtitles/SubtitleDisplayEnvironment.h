#pragma once

#include "core/subtitles/SubtitleScreen.h"

#include <QString>
#include <optional>
#include <vector>

namespace sonvela {

// The desktop facts the display recommendations depend on: the attached screens and how wide a text
// is in the system font. The desktop layer implements it; tests state any screen they need.
class SubtitleDisplayEnvironment {
public:
    virtual ~SubtitleDisplayEnvironment() = default;

    // Every attached screen, in the window system's order.
    virtual std::vector<SubtitleScreen> screens() const = 0;
    // The main screen; nothing only when no screen is attached.
    virtual std::optional<SubtitleScreen> mainScreen() const = 0;
    // The typographic width in points of `text` set on one line in the regular system font of
    // `fontSize` points (not rounded).
    virtual double textWidth(const QString& text, double fontSize) const = 0;
};

} // namespace sonvela
