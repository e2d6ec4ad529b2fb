#include "ui/overlay/SubtitleWindowOutline.h"

#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace sonvela {

QColor SubtitleWindowOutline::backdrop()
{
    return {44, 54, 62};
}

QRegion SubtitleWindowOutline::roundedRect(const QRect& rect, double radius)
{
    if (rect.isEmpty())
        return {};
    const double r = std::min({radius, rect.width() / 2.0, rect.height() / 2.0});
    const int cornerRows = int(std::ceil(r));
    if (cornerRows <= 0)
        return QRegion(rect);
    // Each row of a corner is inset by as far as the arc lies from the side at the row's middle.
    std::vector<int> insets(std::size_t(cornerRows), 0);
    for (int row = 0; row < cornerRows; ++row) {
        const double dy = r - (row + 0.5);
        insets[std::size_t(row)] = dy <= 0 ? 0 : int(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    }
    // Top rows, the middle, bottom rows: in the top-to-bottom order a region's rectangles keep.
    std::vector<QRect> rects;
    rects.reserve(std::size_t(2 * cornerRows + 1));
    const auto addRow = [&](int y, int height, int inset) {
        if (height > 0 && rect.width() - 2 * inset > 0)
            rects.emplace_back(rect.left() + inset, y, rect.width() - 2 * inset, height);
    };
    for (int row = 0; row < cornerRows; ++row)
        addRow(rect.top() + row, 1, insets[std::size_t(row)]);
    addRow(rect.top() + cornerRows, rect.height() - 2 * cornerRows, 0);
    for (int row = cornerRows - 1; row >= 0; --row)
        addRow(rect.bottom() - row, 1, insets[std::size_t(row)]);
    QRegion region;
    region.setRects(rects.data(), int(rects.size()));
    return region;
}

void SubtitleWindowOutline::cut(QWidget& window, const QRegion& outline)
{
    QWindow* handle = window.windowHandle();
    if (!handle)
        return;
    // An empty mask would give the window its whole rectangle back: one pixel beyond its bounds shows none.
    const QRegion shape = outline.isEmpty() ? QRegion(-1, -1, 1, 1) : outline;
    if (handle->mask() != shape)
        handle->setMask(shape);
}

void SubtitleWindowOutline::restore(QWidget& window)
{
    QWindow* handle = window.windowHandle();
    if (handle && !handle->mask().isEmpty())
        handle->setMask(QRegion());
}

void SubtitleWindowOutline::paintBackdrop(QPainter& painter, const QRegion& outline)
{
    const QColor colour = backdrop();
    for (const QRect& rect : outline)
        painter.fillRect(rect, colour);
}

} // namespace sonvela
