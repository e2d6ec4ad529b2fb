#include "ui/menubar/StatusIcons.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace sonvela {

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
    static const QIcon made(QPixmap::fromImage(makeStatusIcon(true)));
    return made;
}

const QIcon& StatusIcons::activeStatusIcon()
{
    static const QIcon made(QPixmap::fromImage(makeStatusIcon(false)));
    return made;
}

QImage StatusIcons::makeStatusIcon(bool outlined, qreal devicePixelRatio)
{
    const qreal side = 18;
    QImage image(QSize(qRound(side * devicePixelRatio), qRound(side * devicePixelRatio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);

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

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    if (outlined) {
        QPen pen(Qt::black, 1.6);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
    } else {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
    }
    painter.drawPath(path);
    return image;
}

} // namespace sonvela
