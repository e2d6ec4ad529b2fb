#include "validation/auralume/AuralumeSwatchBackdrop.h"

#include <QPainter>
#include <QPainterPath>

namespace sonvela {

AuralumeSwatchBackdrop::AuralumeSwatchBackdrop(int kind, double lineRise, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
    , m_lineRise(lineRise)
{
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
        painter.fillRect(bounds, QColor::fromRgbF(0.035f, 0.055f, 0.075f));
        return;
    }
    painter.fillRect(bounds, QColor::fromRgbF(0.48f, 0.61f, 0.64f));
    if (m_kind != 2)
        return;
    painter.fillRect(QRectF(46, 0, 23, height()), QColor::fromRgbF(0.77f, 0.70f, 0.58f));
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.25f));
    pen.setWidthF(0.6);
    painter.setPen(pen);
    for (int k = 0; k <= 12; ++k) {
        const double x = -60 + 19 * k;
        QPainterPath line;
        line.moveTo(x, 0);
        line.lineTo(x + 70, m_lineRise);
        painter.drawPath(line);
    }
}

} // namespace sonvela
