#pragma once

#include <QRectF>

namespace sonvela {

// Subtitle geometry shared by the subtitle view and the panel: the line height, the height of the
// text-row viewport and the square of the status ring. Sizes are points (logical pixels).
namespace SubtitleStatusLayout {

// Gap between two stacked text rows.
constexpr double rowGap = 4;
// Side of the status ring's square.
constexpr double ringSide = 24;
// The ring's distance from the panel's left edge.
constexpr double ringInset = 14;

// ceil(ascent + descent + leading) + 2 of the subtitle font at `fontSize` in semibold.
double lineHeight(double fontSize);

// rows × line height + (rows − 1) × 4; 0 for no rows.
double viewportHeight(int rows, double fontSize);

// The ring's 24 × 24 square inside `rect`, in coordinates with y growing downwards: 14 pt from the left
// edge, level with the middle of the first text row when the rows stand 4 pt above the bottom edge, never
// above the top edge and never below the bottom edge.
QRectF rect(const QRectF& rect, int rows, double fontSize);

} // namespace SubtitleStatusLayout

} // namespace sonvela
