#pragma once

#include <QColor>
#include <QRect>
#include <QRegion>

class QPainter;
class QWidget;

namespace sonvela {

// How the subtitle panel's windows look on a screen without a compositing manager, where the X server shows
// a translucent window's pixels as they are, unblended, so whatever it leaves clear comes out black: each
// window is cut to the outline of what it draws (its X shape, through Qt's window mask), and that outline is
// painted in a solid colour before the window's own translucent drawing, so the glass reads as dark tinted
// glass and everything else shows the windows beneath.
namespace SubtitleWindowOutline {

// The solid colour under the translucent drawing: about what the glass looks like over a mid-grey desktop.
QColor backdrop();

// A rounded rectangle as whole pixels (those whose centre lies inside it), as a few rows of rectangles.
QRegion roundedRect(const QRect& rect, double radius);

// Cuts the top-level window to `outline` (window coordinates). Sends the new shape to the server only when it
// differs from the window's present one; an empty outline leaves no pixel of the window on screen.
void cut(QWidget& window, const QRegion& outline);

// Gives the window back its whole rectangle.
void restore(QWidget& window);

// Fills `outline` with the backdrop colour.
void paintBackdrop(QPainter& painter, const QRegion& outline);

} // namespace SubtitleWindowOutline

} // namespace sonvela
