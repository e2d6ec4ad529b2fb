/*
 * Paints one of three fixed backdrops, chosen by the kind given at construction: a white fill, a
 * dark diagonal gradient, or a light horizontal gradient crossed by thin translucent diagonals
 * whose top ends come from lineStarts.
 */
#include "validation/auralume/AuralumeBackdropScene.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace sonvela {

AuralumeBackdropScene::AuralumeBackdropScene(int kind, QWidget* parent)
    : QWidget(parent)
    , m_kind(kind)
{
    // Every branch of paintEvent fills the whole rect with an opaque colour or gradient, so Qt can
    // skip clearing the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

std::vector<int> AuralumeBackdropScene::lineStarts(double width)
{
    std::vector<int> starts;
    // Example: a width of 200.7 gives end = 300, so the starts are −80, −40, …, 280, which is ten
    // lines; the first line already reaches x = 20 at the bottom edge.
    const double end = std::trunc(width) + 100;
    for (int x = -80; x < end; x += 40)
        starts.push_back(x);
    return starts;
}

void AuralumeBackdropScene::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRectF bounds = rect();
    // Kinds 0 and 1 return early; every other value falls through to the third scene.
    if (m_kind == 0) {
        painter.fillRect(bounds, Qt::white);
        return;
    }
    if (m_kind == 1) {
        QLinearGradient gradient(bounds.topLeft(), bounds.bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.03f, 0.05f, 0.07f));
        gradient.setColorAt(1, QColor::fromRgbF(0.06f, 0.08f, 0.10f));
        painter.fillRect(bounds, gradient);
        return;
    }
    QLinearGradient gradient(QPointF(bounds.left(), bounds.center().y()), QPointF(bounds.right(), bounds.center().y()));
    gradient.setColorAt(0, QColor::fromRgbF(0.44f, 0.60f, 0.65f));
    gradient.setColorAt(0.5, QColor::fromRgbF(0.68f, 0.66f, 0.57f));
    gradient.setColorAt(1, QColor::fromRgbF(0.25f, 0.40f, 0.45f));
    painter.fillRect(bounds, gradient);
    // Antialiasing is switched on only after the gradient fill, so it applies just to the slanted
    // lines.
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor::fromRgbF(1, 1, 1, 0.3f));
    pen.setWidthF(1);
    painter.setPen(pen);
    for (const int x : lineStarts(width())) {
        QPainterPath line;
        line.moveTo(x, 0);
        line.lineTo(x + 100, height());
        painter.drawPath(line);
    }
}

} // namespace sonvela
