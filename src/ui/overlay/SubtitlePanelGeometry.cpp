/*
 * Pure geometry for the subtitle panel's frame: the minimum height for a row count and font size,
 * which screen a rectangle belongs to, pushing a frame inside a screen's visible area, the default
 * centred frame, and the frame a corner drag proposes. `resized` puts the others together: it
 * finds the screen for the raw proposal with `screenFor`, grows the proposal to the minimum size,
 * then hands it to `clamp`. Nothing here keeps state.
 */
#include "ui/overlay/SubtitlePanelGeometry.h"

#include "ui/overlay/SubtitleStatusLayout.h"

#include <algorithm>

namespace sonvela {

namespace SubtitlePanelGeometry {

// With zero rows the two row terms are 52 and 74, so the 125 floor decides. The `max(rows - 1, 0)`
// keeps one row, or none, from adding a 7 pt gap.
double minimumHeight(int rows, double fontSize)
{
    const double lineHeight = SubtitleStatusLayout::lineHeight(fontSize);
    return std::max({minimumHeightFloor, fontSize * rows * 1.45 + 52,
        std::max(rows - 1, 0) * 7 + lineHeight * rows + 74});
}

std::optional<SubtitleScreen> screenFor(const QRectF& rect, const std::vector<SubtitleScreen>& screens,
    const std::optional<SubtitleScreen>& mainScreen)
{
    const QPointF centre = rect.center();
    for (size_t i = 0; i < screens.size(); ++i) {
        const QRectF& frame = screens[i].frame;
        // Edges count as inside, as for a closed rectangle.
        if (centre.x() >= frame.left() && centre.x() <= frame.right() && centre.y() >= frame.top()
            && centre.y() <= frame.bottom())
            return screens[i];
    }
    // Only reached when no screen contains the centre; the main screen is the answer only for an
    // empty list.
    if (screens.empty())
        return mainScreen;
    size_t choice = 0;
    // A screen that misses the rectangle gives an empty intersection, so area 0. Because the
    // comparison is strict, the first screen wins when nothing overlaps at all.
    const QRectF first = screens[0].frame.intersected(rect);
    double best = first.width() * first.height();
    for (size_t i = 1; i < screens.size(); ++i) {
        const QRectF overlap = screens[i].frame.intersected(rect);
        const double area = overlap.width() * overlap.height();
        if (area > best) {
            best = area;
            choice = i;
        }
    }
    return screens[choice];
}

QRectF clamp(const QRectF& rect, const QRectF& visibleFrame, double minimumHeight)
{
    // Example: visible frame 0,0,1200,800 gives an inset frame 10,10 of 1180 × 780, with its right
    // edge at 1190.
    const QRectF v = visibleFrame.adjusted(clampInset, clampInset, -clampInset, -clampInset);
    const double minWidth = std::min(v.width(), minimumWidth);
    const double width = std::min(v.width(), std::max(rect.width(), minWidth));
    const double height = std::min(v.height(), std::max(rect.height(), minimumHeight));
    // Continuing the example: a 320 wide frame at x = 1000 gets x = min(1190 − 320, 1000) = 870. A
    // frame wider than the inset area takes its full width at x = 10.
    const double x = std::min(v.right() - width, std::max(rect.left(), v.left()));
    const double y = std::min(v.bottom() - height, std::max(rect.top(), v.top()));
    return {x, y, width, height};
}

QRectF defaultFrame(const QRectF& visibleFrame, double preferredWidth, double height)
{
    // Example: a visible width of 1000 and a preferred width of 900 gives min(900, 940) = 900,
    // with x at the centre minus 450.
    const double width = std::min(preferredWidth, visibleFrame.width() - sideMargin);
    return {visibleFrame.center().x() - width / 2, visibleFrame.bottom() - bottomDistance - height, width, height};
}

std::optional<QRectF> resized(SubtitleResizeCorner corner, const QRectF& start, double dx, double dy,
    double minimumHeight, const std::vector<SubtitleScreen>& screens, const std::optional<SubtitleScreen>& mainScreen)
{
    const bool leading = corner == SubtitleResizeCorner::topLeading || corner == SubtitleResizeCorner::bottomLeading;
    const bool top = corner == SubtitleResizeCorner::topLeading || corner == SubtitleResizeCorner::topTrailing;
    double x = start.x();
    double y = start.y();
    double width = start.width();
    double height = start.height();
    if (leading) {
        x += dx;
        width -= dx;
    } else {
        width += dx;
    }
    if (top) {
        y += dy;
        height -= dy;
    } else {
        height += dy;
    }
    // The screen is picked for this raw proposal, before it grows to the minimum size.
    const QRectF proposal(x, y, width, height);
    const std::optional<SubtitleScreen> screen = screenFor(proposal, screens, mainScreen);
    if (!screen)
        return std::nullopt;
    const QRectF visibleFrame = screen->visibleFrame;
    const double minWidth = std::min(visibleFrame.width() - 2 * clampInset, minimumWidth);
    // Example: start x 100 and width 400, leading corner dragged with dx 150, gives x 250 and
    // width 250. It grows to 320 at x 180, so the right edge stays at 500.
    if (width < minWidth) {
        if (leading)
            x -= minWidth - width;
        width = minWidth;
    }
    if (height < minimumHeight) {
        if (top)
            y -= minimumHeight - height;
        height = minimumHeight;
    }
    return clamp(QRectF(x, y, width, height), visibleFrame, minimumHeight);
}

} // namespace SubtitlePanelGeometry

} // namespace sonvela
