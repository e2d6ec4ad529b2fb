#pragma once

#include "ui/overlay/SubtitleGlassRow.h"
#include "ui/overlay/SubtitleGlassSurface.h"
#include "ui/overlay/SubtitleGlassTextRows.h"
#include "ui/statusmotion/SubtitleRingSample.h"

#include <QFont>
#include <QSizeF>
#include <QString>

#include <vector>

class QPainter;

namespace sonvela {

// The pieces the final-interface renders are drawn from, in points with y growing downwards: one ring face
// beside one glass text bubble (the subtitle panel's building blocks), the three backdrops, and the text
// of their labels. Everything is drawn at its ideal size from its top-left corner.
class NativeSubtitleAssembly {
public:
    struct Content {
        std::vector<SubtitleGlassRow> rows;
        SubtitleRingSample sample;
        // The glass behind the text; may differ from the rows' own size (a bubble lagging behind its text).
        QSizeF backgroundSize;
        double glint = 0;
    };

    // ceil(leading + ascent + descent) + 2 of the system font at 15 points, semibold.
    static double rowLineHeight();
    // The widest row, 0 without rows.
    static double textWidth(const std::vector<SubtitleGlassRow>& rows);
    // The ideal size: the 24-point face, 6 points, then the padded text block.
    static QSizeF idealSize(const Content& content);

    // Draws with the top-left corner at the painter's origin. Keeps the pictures of the last content it
    // drew (one assembly object per place that is drawn again and again).
    void paint(QPainter& painter, const Content& content);

private:
    SubtitleGlassSurface m_surface;
    SubtitleGlassTextRows m_textRows;
};

// The backdrops of the renders: 0 light, 1 dark, any other the complex gradient with diagonal lines.
namespace NativeValidationScene {
void paint(QPainter& painter, int scene, QSizeF size);
}

// Text of the renders in the system font (the pinned subtitle family) at a size in points and a weight.
namespace NativeLabel {
QFont font(double size, QFont::Weight weight = QFont::Normal);
QSizeF size(const QString& text, const QFont& font);
// Draws one line with its top-left corner at `topLeft`; returns its size.
QSizeF draw(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, const QColor& color);
// The secondary label colour.
QColor grey();
}

} // namespace sonvela
