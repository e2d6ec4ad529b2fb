#pragma once

#include <QColor>
#include <QPointF>
#include <QSizeF>

class QPainter;

namespace sonvela {

// The coloured light that runs round the subtitle panel's edge in adjustment mode: five soft lobes of
// colour that drift along a rounded rectangle (corner radius 12) with a period of 6 s, and the drawing
// of the whole light from them. Positions along the edge are fractions of its length; only their
// fractional part counts, position 0 being the left end of the top side, walking clockwise on screen.
// Coordinates have their origin at the lit rectangle's top-left corner, y growing downwards.
namespace SubtitleAdjustmentEdgeField {

// The light at one point of the edge.
struct Sample {
    QColor color; // opaque sRGB
    double alpha = 0;
    double width = 0; // points
    double halo = 0; // points
    double power = 0; // 0 to 1
};

struct EdgePoint {
    QPointF point;
    QPointF normal; // outward, unit length
};

// The period of the lobes' drift, in seconds.
inline constexpr double period = 6;
// Rectangles smaller than this in either dimension get no light.
inline constexpr double minimumLitSide = 60;
// The radius of the circular arcs the light follows round the corners.
inline constexpr double cornerRadius = 12;
// How far the light reaches beyond the rectangle's outline, and inside it, in points.
inline constexpr double outwardReach = 1.5 + 13 + 3.5 * 2.449489742783178;
inline constexpr double inwardReach = double(0.15f) + 3.5 * 2.449489742783178;

Sample sample(double position, double time, double intensity);

// The point on the edge of a rectangle of `size` at `position`, and the outward normal there.
EdgePoint geometry(double position, QSizeF size);

// The perimeter the light follows for a rectangle of `size`.
double edgeLength(QSizeF size);

// Draws the frame, the three passes of light (halo, glow, core) and the inner rim for a lit rectangle
// of `size` whose top-left corner is the painter's origin. Draws nothing for a rectangle smaller than
// 60 × 60 points.
void draw(QPainter& painter, QSizeF size, double time, double intensity);

} // namespace SubtitleAdjustmentEdgeField

} // namespace sonvela
