/*
 * Pure functions that turn the font size and row count into the subtitle line height, the viewport
 * height and the ring's square; the other two both build on lineHeight.
 */
#include "ui/overlay/SubtitleStatusLayout.h"

#include "ui/overlay/SubtitleFonts.h"

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace SubtitleStatusLayout {

double lineHeight(double fontSize)
{
    const QtTextTypesetter::LineMetrics metrics = SubtitleFonts::lineMetrics(fontSize);
    // Example: metrics summing to 21.3 give ceil 22 plus 2, so a line height of 24.
    return std::ceil(metrics.ascent + metrics.descent + metrics.leading) + 2;
}

double viewportHeight(int rows, double fontSize)
{
    if (rows <= 0)
        return 0;
    return rows * lineHeight(fontSize) + (rows - 1) * rowGap;
}

QRectF rect(const QRectF& area, int rows, double fontSize)
{
    // Example: line height 24 and 2 rows give viewport 52, so offset = 52 + 4 − (24 + 24) / 2 = 32
    // up from the bottom.
    double offset = viewportHeight(rows, fontSize) + rowGap - (lineHeight(fontSize) + ringSide) / 2;
    // NaN or negative offsets put the square on the bottom edge, as does an area shorter than the
    // ring; otherwise the top edge caps the offset.
    if (std::isnan(offset) || offset < 0)
        offset = 0;
    else if (area.height() - ringSide >= 0)
        offset = std::min(offset, area.height() - ringSide);
    else
        offset = 0;
    // The offset counts up from the bottom edge.
    const double top = area.bottom() - std::floor(offset) - ringSide;
    return {area.left() + ringInset, top, ringSide, ringSide};
}

} // namespace SubtitleStatusLayout

} // namespace sonvela
