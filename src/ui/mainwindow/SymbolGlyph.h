#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace sonvela {

// The few symbol pictures of the main window and its sheets, drawn as outlines so that they take the
// colour of the text beside them and stay sharp at any scale.
class SymbolGlyph {
public:
    enum class Kind {
        // A speech bubble with two lines of text in it.
        textBubble,
        // A pencil pointing down to the left.
        pencil,
    };

    // Draws the symbol centred in `rect`, as large as its smaller side, in `colour`.
    static void paint(QPainter& painter, Kind kind, const QRectF& rect, const QColor& colour);
};

} // namespace sonvela
