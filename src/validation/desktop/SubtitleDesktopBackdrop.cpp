/*
 * Paints an opaque diagonal gradient backdrop chosen by `kind`. The widget's paint event hands its
 * own size and stored kind to the static `paint`, so the same drawing can go into any painter.
 * Kind 2 alone adds the stripe pass.
 */
#include "validation/desktop/SubtitleDesktopBackdrop.h"

#include <QLinearGradient>
#include <QPainter>
#include <cmath>
#include <vector>

namespace sonvela {

SubtitleDesktopBackdrop::SubtitleDesktopBackdrop(int kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    // `paint` fills the whole rectangle, so Qt need not erase the background before each paint.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void SubtitleDesktopBackdrop::paint(QPainter& painter, QSizeF size, int kind)
{
    std::vector<QColor> stops;
    if (kind == 0)
        stops = { QColor::fromRgbF(0.05f, 0.09f, 0.13f), QColor::fromRgbF(0.13f, 0.20f, 0.25f) };
    else if (kind == 1)
        stops = { QColor::fromRgbF(0.94f, 0.94f, 0.92f), QColor::fromRgbF(0.83f, 0.89f, 0.93f) };
    else
        stops = { QColor::fromRgbF(0.44f, 0.62f, 0.68f), QColor::fromRgbF(0.86f, 0.64f, 0.52f),
            QColor::fromRgbF(0.20f, 0.41f, 0.44f) };
    const QRectF area(QPointF(0, 0), size);
    QLinearGradient gradient(area.topLeft(), area.bottomRight());
    // Stops are spread evenly from 0 to 1: two colours sit at 0 and 1, three at 0, 0.5 and 1.
    // Every branch gives at least two stops, so the divisor is never zero.
    for (std::size_t index = 0; index < stops.size(); ++index)
        gradient.setColorAt(double(index) / double(stops.size() - 1), stops[index]);
    painter.fillRect(area, gradient);
    if (kind != 2)
        return;
    // Saved and restored so the antialiasing and pen stay out of the caller's painter.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.3f), 5));
    // Stripes start left of the edge and run past the right edge so slanted lines cover the
    // corners. For example, width 720 gives a limit of 820 and 13 lines at x = -80, -10, … 760.
    const double limit = std::trunc(size.width()) + 100;
    for (double x = -80; x < limit; x += 70)
        painter.drawLine(QPointF(x, 0), QPointF(x + 120, size.height()));
    painter.restore();
}

void SubtitleDesktopBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    paint(painter, QSizeF(size()), m_kind);
}

} // namespace sonvela
