#include "ui/menubar/StatusIcons.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <functional>

namespace sonvela {

namespace {

constexpr qreal side = 18;

QPainterPath markShape()
{
    // The mark's points have their origin at the bottom left; the image's is at the top left.
    static const QPointF points[] = { { 2, 14 }, { 8, 10 }, { 8, 14 }, { 16, 8 }, { 16, 4 }, { 10, 8 }, { 10, 4 }, { 2, 10 } };
    QPainterPath path;
    for (const QPointF& point : points) {
        const QPointF flipped(point.x(), side - point.y());
        if (path.elementCount() == 0)
            path.moveTo(flipped);
        else
            path.lineTo(flipped);
    }
    path.closeSubpath();
    return path;
}

QImage blankImage(qreal devicePixelRatio)
{
    QImage image(QSize(qRound(side * devicePixelRatio), qRound(side * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    return image;
}

// The outlined mark is a light stroke laid over a wider dark one, so that the line shows on any panel and
// the inside shows the panel. The filled mark is a mid-grey body, which stands apart from a white and a
// black panel alike, inside a dark rim.
void drawMark(QPainter& painter, bool outlined)
{
    const QPainterPath path = StatusIcons::markPath();
    painter.setRenderHint(QPainter::Antialiasing);
    if (outlined) {
        QPen rim(StatusIcons::rimColour(), 2.8);
        rim.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(path, rim);
        QPen body(StatusIcons::bodyColour(), 1.4);
        body.setJoinStyle(Qt::RoundJoin);
        painter.strokePath(path, body);
        return;
    }
    QPen rim(StatusIcons::rimColour(), 1.4);
    rim.setJoinStyle(Qt::RoundJoin);
    painter.setPen(rim);
    painter.setBrush(StatusIcons::fillColour());
    painter.drawPath(path);
}

QIcon iconFor(const std::function<QImage(qreal)>& make)
{
    QIcon icon;
    for (const qreal ratio : { 1.0, 2.0, 3.0 })
        icon.addPixmap(QPixmap::fromImage(make(ratio)));
    return icon;
}

} // namespace

QPainterPath StatusIcons::markPath()
{
    static const QPainterPath made = markShape();
    return made;
}

const QIcon& StatusIcons::icon()
{
    static const QIcon made = [] {
        const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
        const QString path = QFileInfo(executable).absolutePath() + QStringLiteral("/../share/sonvela/Sonvela.png");
        const QImage image(path);
        if (image.isNull())
            return QGuiApplication::windowIcon();
        return QIcon(QPixmap::fromImage(image));
    }();
    return made;
}

const QIcon& StatusIcons::idleStatusIcon()
{
    static const QIcon made = iconFor([](qreal ratio) { return makeStatusIcon(true, ratio); });
    return made;
}

const QIcon& StatusIcons::activeStatusIcon()
{
    static const QIcon made = iconFor([](qreal ratio) { return makeStatusIcon(false, ratio); });
    return made;
}

const QIcon& StatusIcons::trayIcon(Variant variant)
{
    static const QIcon running = iconFor([](qreal ratio) { return makeTrayImage(Variant::running, ratio); });
    static const QIcon paused = iconFor([](qreal ratio) { return makeTrayImage(Variant::silencePaused, ratio); });
    switch (variant) {
    case Variant::idle:
        return idleStatusIcon();
    case Variant::running:
        return running;
    case Variant::silencePaused:
        return paused;
    }
    return idleStatusIcon();
}

StatusIcons::Variant StatusIcons::variantFor(bool running, bool silencePaused)
{
    if (!running)
        return Variant::idle;
    return silencePaused ? Variant::silencePaused : Variant::running;
}

QColor StatusIcons::bodyColour()
{
    return QColor(246, 246, 246);
}

QColor StatusIcons::fillColour()
{
    return QColor(150, 150, 156);
}

QColor StatusIcons::rimColour()
{
    return QColor(28, 28, 30);
}

QColor StatusIcons::runningDotColour()
{
    // The system green.
    return QColor(52, 199, 89);
}

QImage StatusIcons::makeStatusIcon(bool outlined, qreal devicePixelRatio)
{
    QImage image = blankImage(devicePixelRatio);
    QPainter painter(&image);
    drawMark(painter, outlined);
    return image;
}

QImage StatusIcons::makeTrayImage(Variant variant, qreal devicePixelRatio)
{
    QImage image = blankImage(devicePixelRatio);
    QPainter painter(&image);
    drawMark(painter, variant == Variant::idle);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (variant) {
    case Variant::idle:
        break;
    case Variant::running: {
        // A 5 x 5 green dot in the bottom right corner, ringed in the rim colour.
        const QRectF dot(side - 6, side - 6, 5, 5);
        painter.setPen(QPen(rimColour(), 1.2));
        painter.setBrush(runningDotColour());
        painter.drawEllipse(dot);
        break;
    }
    case Variant::silencePaused: {
        // A filled 8 x 8 circle with the two bars of a pause sign cut out of it.
        const QRectF circle(side - 9, side - 9, 8, 8);
        painter.setPen(QPen(rimColour(), 1.2));
        painter.setBrush(QColor(142, 142, 147)); // the secondary grey
        painter.drawEllipse(circle);
        painter.setPen(Qt::NoPen);
        painter.setBrush(bodyColour());
        const QPointF centre = circle.center();
        painter.drawRect(QRectF(centre.x() - 2.0, centre.y() - 2.0, 1.3, 4.0));
        painter.drawRect(QRectF(centre.x() + 0.7, centre.y() - 2.0, 1.3, 4.0));
        break;
    }
    }
    return image;
}

} // namespace sonvela
