#include "validation/recommendations/OfflineViewRender.h"

#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QBuffer>
#include <QEventLoop>
#include <QLayout>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace sonvela {

namespace {

const QString kDomain = QStringLiteral("DisplayRecommendations");

void layOut(QWidget& widget)
{
    if (QLayout* layout = widget.layout())
        layout->activate();
    widget.updateGeometry();
}

// Lets posted events (layout requests, resizes of hidden widgets, deferred deletes) run for `seconds`.
void settle(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

QImage OfflineViewRender::render(QWidget& widget, QSize size, const QColor& background)
{
    widget.setAttribute(Qt::WA_DontShowOnScreen, true);
    widget.setGeometry(QRect(QPoint(0, 0), size));
    layOut(widget);
    settle(0.15);
    layOut(widget);

    const double scale = widget.devicePixelRatioF();
    QImage image(QSize(int(size.width() * scale), int(size.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return image;
    image.setDevicePixelRatio(scale);
    image.fill(background);
    QPainter painter(&image);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter.end();
    return image;
}

void OfflineViewRender::capture(QWidget& widget, QSize size, const QColor& background,
    const ValidationOutputDirectory& directory, const QString& fileName)
{
    const QImage image = render(widget, size, background);
    if (image.isNull())
        throw ValidationFailure(kDomain, 2, QStringLiteral("原生离线位图无法生成"));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || png.isEmpty())
        throw ValidationFailure::withoutDescription(kDomain, 3);
    directory.writeFile(fileName, png);
}

} // namespace sonvela
