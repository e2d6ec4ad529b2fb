/*
 * Draws each symbol by mapping a 16-unit design square onto the largest square centred in the
 * target rectangle, then stroking fixed outline paths in it. The painter state is saved before
 * drawing and restored after, so the caller's pen, brush and transform are kept.
 */
#include "ui/mainwindow/SymbolGlyph.h"

#include <QPainter>
#include <QPainterPath>

namespace sonvela {

void SymbolGlyph::paint(QPainter& painter, Kind kind, const QRectF& rect, const QColor& colour)
{
    const double side = std::min(rect.width(), rect.height());
    // An empty or inverted rectangle draws nothing, and returns before save so no state is pushed.
    if (side <= 0)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // A 16-unit design square centred in the rectangle.
    painter.translate(rect.center() - QPointF(side / 2, side / 2));
    // For example, a 14 x 14 rectangle scales by 0.875, so the 1.4-unit pen strokes about 1.2 px.
    painter.scale(side / 16, side / 16);
    QPen pen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    switch (kind) {
    case Kind::textBubble: {
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(1.5, 2, 13, 9.5), 3, 3);
        QPainterPath tail;
        tail.moveTo(4, 11);
        tail.lineTo(3.5, 14.5);
        tail.lineTo(7.5, 11);
        tail.closeSubpath();
        // Uniting the bubble and tail gives a single outline, so no seam is stroked where the tail
        // joins the bubble.
        painter.drawPath(bubble.united(tail));
        painter.drawLine(QPointF(4.5, 5.2), QPointF(11.5, 5.2));
        painter.drawLine(QPointF(4.5, 8.2), QPointF(9.5, 8.2));
        break;
    }
    case Kind::pencil: {
        QPainterPath body;
        body.moveTo(10.5, 2.5);
        body.lineTo(13.5, 5.5);
        body.lineTo(5.5, 13.5);
        body.lineTo(2, 14);
        body.lineTo(2.5, 10.5);
        body.closeSubpath();
        painter.drawPath(body);
        painter.drawLine(QPointF(9, 4), QPointF(12, 7));
        break;
    }
    }
    painter.restore();
}

} // namespace sonvela
