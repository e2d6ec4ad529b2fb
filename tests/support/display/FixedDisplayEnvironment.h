#pragma once

#include "core/subtitles/SubtitleDisplayEnvironment.h"

#include <QPointF>
#include <cmath>
#include <functional>

namespace sonvela::test {

// Screens as the test states them; the first is the main screen. Text widths come from `measure`,
// by default one em for a CJK character and half an em for anything else.
class FixedDisplayEnvironment final : public SubtitleDisplayEnvironment {
public:
    std::vector<SubtitleScreen> attached;
    std::function<double(const QString&, double)> measure = [](const QString& text, double fontSize) {
        double ems = 0;
        for (QChar character : text)
            ems += character.unicode() >= 0x2E80 ? 1.0 : 0.5;
        return ems * fontSize;
    };

    std::vector<SubtitleScreen> screens() const override { return attached; }
    std::optional<SubtitleScreen> mainScreen() const override
    {
        if (attached.empty())
            return std::nullopt;
        return attached.front();
    }
    double textWidth(const QString& text, double fontSize) const override { return measure(text, fontSize); }

    // A screen at `origin` whose whole frame is also its visible frame, with an optional physical
    // diagonal in inches (reported as a 16:9 panel of 110 pixels per inch when present).
    static SubtitleScreen screen(double width, double height, std::optional<double> diagonalInches = std::nullopt,
        QPointF origin = {})
    {
        SubtitleScreen screen;
        screen.frame = QRectF(origin, QSizeF(width, height));
        screen.visibleFrame = screen.frame;
        if (diagonalInches) {
            const double unit = *diagonalInches * 25.4 / std::hypot(16.0, 9.0);
            screen.physicalSizeMillimetres = QSizeF(16 * unit, 9 * unit);
            const double pixelUnit = *diagonalInches * 110 / std::hypot(16.0, 9.0);
            screen.pixelSize = QSize(int(16 * pixelUnit), int(9 * pixelUnit));
        }
        return screen;
    }
};

} // namespace sonvela::test
