/*
 * Repaints a widget's whole area on every paint event, with the painter flipped so y runs up from
 * the bottom edge; the kind chooses the fill and whether a band and lines follow.
 */
#include "validation/auralume/AuralumeSwatchBackdrop.h"

#include "validation/auralume/CalibratedColour.h"

#include <QPainter>
#include <QPainterPath>

namespace sonvela {

AuralumeSwatchBackdrop::AuralumeSwatchBackdrop(int kind, double lineRise, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_lineRise(lineRise)
{
    // Every kind fills the full rectangle, so Qt need not clear the background before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void AuralumeSwatchBackdrop::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Drawn with the origin at the bottom-left corner and y growing upwards.
    painter.translate(0, height());
    painter.scale(1, -1);
    const QRectF bounds(0, 0, width(), height());
    if (m_kind == 0) {
        painter.fillRect(bounds, Qt::white);
        return;
    }
    if (m_kind == 1) {
        painter.fillRect(bounds, CalibratedColour::rgb(0.035, 0.055, 0.075));
        return;
    }
    painter.fillRect(bounds, CalibratedColour::rgb(0.48, 0.61, 0.64));
    // Any kind other than 0, 1 or 2 ends here, with only the blue-grey fill.
    if (m_kind != 2)
        return;
    // The band covers x from 46 to 69 over the full height.
    painter.fillRect(QRectF(46, 0, 23, height()), CalibratedColour::rgb(0.77, 0.70, 0.58));
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.25f));
    pen.setWidthF(0.6);
    painter.setPen(pen);
    // k from 0 to 12 starts the thirteen lines at x = −60, −41, … 168; each ends 70 points further
    // right at height m_lineRise, so the first lines begin left of the widget.
    for (int k = 0; k <= 12; ++k) {
        const double x = -60 + 19 * k;
        QPainterPath line;
        line.moveTo(x, 0);
        line.lineTo(x + 70, m_lineRise);
        painter.drawPath(line);
    }
}

} // namespace sonvela
