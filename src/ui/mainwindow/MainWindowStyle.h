#pragma once

#include "app/model/AppAppearance.h"

#include <QColor>
#include <QEasingCurve>
#include <QFont>
#include <QPalette>

class QPainter;
class QRectF;

namespace sonvela {

// The named colours and fonts of the main window, taken from the widget's palette so that they follow
// the light or dark appearance. Sizes are in device-independent pixels (the design's points).
class MainWindowStyle {
public:
    // The standard foreground (label) colour.
    static QColor primary(const QPalette& palette);
    // The secondary foreground colour: dimmed, yet at least 4.5:1 against the window and the control
    // backgrounds of its appearance.
    static QColor secondary(const QPalette& palette);
    // The tertiary foreground colour (footnotes); as readable as the secondary one.
    static QColor tertiary(const QPalette& palette);
    // The background of controls (fields, surfaces, the page switch's knob).
    static QColor controlBackground(const QPalette& palette);
    // The fill of the selected segment of a segmented picker: the control background in the light
    // appearance, a grey clearly lighter than the picker's track in the dark one.
    static QColor selectedControl(const QPalette& palette);
    // The edge of a control that shows its state by a fill (a check box's box, a switch's track), which
    // marks it out while it is off: a grey at 3:1 or more against the window and the control background
    // of its appearance, the least contrast for a control to be made out.
    static QColor controlEdge(const QPalette& palette);
    // The faint fill of the page switch's track and of a pressed secondary button.
    static QColor quaternaryLabel(const QPalette& palette);
    static QColor withOpacity(QColor colour, double opacity);

    // The system font at `pixelSize` with `weight`.
    static QFont font(int pixelSize, QFont::Weight weight = QFont::Normal);
    // The caption font of explanatory lines.
    static QFont caption();

    // Ease in and out, the timing of the page slide and the height change.
    static QEasingCurve easeInEaseOut();

    // The palette for an appearance: an empty one (the application's applies) for `automatic`, else a
    // fixed light or dark one.
    static QPalette palette(AppAppearance appearance);

    // A rounded rectangle with `radius`, filled with `fill`, and a `lineWidth` border in `border` drawn
    // inside the outline.
    static void drawRoundedSurface(QPainter& painter, const QRectF& rect, double radius, const QColor& fill,
        const QColor& border, double lineWidth);
};

} // namespace sonvela
