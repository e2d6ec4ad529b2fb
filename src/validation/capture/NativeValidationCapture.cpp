#include "validation/capture/NativeValidationCapture.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "platform/media/Mp4VideoWriter.h"
#include "platform/x11/X11WindowCapture.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

namespace sonvela::NativeValidationCapture {

namespace {

const QString windowNotListed = QStringLiteral("验收窗口不在合成列表");
const QString noDisplay = QStringLiteral("No display");
const QString noOwnWindows = QStringLiteral("离线验收窗口尚未进入屏幕合成列表");
// The pause between two recorded frames.
constexpr double framePause = 0.067;

X11WindowCapture* connection()
{
    // One connection for the life of the process; opened on first use.
    static std::unique_ptr<X11WindowCapture> shared = X11WindowCapture::open();
    return shared.get();
}

// The window's place inside the crop's bitmap: in points from the crop's corner, times the scale, with
// the bitmap's rows counted from the top.
QRectF placement(const QRectF& windowFrame, const QRectF& crop, double scale, const QSize& bitmap)
{
    const double x = (windowFrame.x() - crop.x()) * scale;
    const double y = (windowFrame.y() - crop.y()) * scale;
    const double width = windowFrame.width() * scale;
    const double height = windowFrame.height() * scale;
    return QRectF(x, bitmap.height() - (y + height), width, height);
}

QImage transparentBitmap(const QSize& size)
{
    QImage bitmap(size, QImage::Format_ARGB32_Premultiplied);
    bitmap.fill(Qt::transparent);
    return bitmap;
}

// Over what the bitmap holds; `replace` copies the picture's pixels (its alpha included) in place of it.
void draw(QImage& bitmap, const QImage& picture, const QRectF& target, bool replace = false)
{
    QPainter painter(&bitmap);
    if (replace)
        painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, target.size() != QSizeF(picture.size()));
    painter.drawImage(target, picture);
}

} // namespace

ValidationFailure failure(const QString& message)
{
    return ValidationFailure(QStringLiteral("NativeValidation"), 1, message);
}

Screen screen(const QScreen& screen)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double primaryBottom = primary ? primary->geometry().y() + primary->geometry().height() : 0;
    const QRect geometry = screen.geometry();
    Screen result;
    result.frame = QRectF(geometry.x(), primaryBottom - (geometry.y() + geometry.height()), geometry.width(), geometry.height());
    result.scale = screen.devicePixelRatio();
    const qsizetype index = QGuiApplication::screens().indexOf(const_cast<QScreen*>(&screen));
    if (index >= 0 && QGuiApplication::platformName() == QLatin1String("xcb"))
        result.displayNumber = uint32_t(index + 1);
    return result;
}

QRectF frame(const QWindow& window)
{
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double primaryBottom = primary ? primary->geometry().y() + primary->geometry().height() : 0;
    const QRect geometry = window.geometry();
    return QRectF(geometry.x(), primaryBottom - (geometry.y() + geometry.height()), geometry.width(), geometry.height());
}

QSize pixelSize(const QRectF& crop, double scale)
{
    return QSize(int(std::trunc(crop.width() * scale)), int(std::trunc(crop.height() * scale)));
}

QImage windowImage(const QWindow& window, const QRectF& crop, const Screen& screen)
{
    X11WindowCapture* x11 = connection();
    if (!x11 || !window.isVisible())
        throw failure(windowNotListed);
    const std::optional<QImage> picture = x11->windowImage(window.winId());
    if (!picture)
        throw failure(windowNotListed);
    const double scale = screen.scale;
    const QSize size = pixelSize(crop, scale);
    // The frame is read again after the capture.
    const QRectF target = placement(frame(window), crop, scale, size);
    // A crop that is exactly the window: the picture is the bitmap.
    if (target == QRectF(QPointF(0, 0), QSizeF(size)) && picture->size() == size)
        return *picture;
    QImage bitmap = transparentBitmap(size);
    // One window over transparency: its pixels as they are.
    draw(bitmap, *picture, target, true);
    return bitmap;
}

QImage image(const QRectF& crop, const Screen& screen)
{
    X11WindowCapture* x11 = connection();
    if (!x11 || !screen.displayNumber)
        throw failure(noDisplay);
    std::map<unsigned long, QWindow*> visible;
    for (QWindow* window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible() && window->handle() && frame(*window).intersects(crop))
            visible.emplace(window->winId(), window);
    }
    std::vector<unsigned long> ids;
    for (const auto& entry : visible)
        ids.push_back(entry.first);
    const double scale = screen.scale;
    const QSize size = pixelSize(crop, scale);
    QImage bitmap = transparentBitmap(size);
    int drawn = 0;
    for (const unsigned long id : x11->windowsInStackingOrder(ids)) {
        const std::optional<QImage> picture = x11->windowImage(id);
        if (!picture)
            continue; // not on screen yet: left out
        draw(bitmap, *picture, placement(frame(*visible.at(id)), crop, scale, size));
        ++drawn;
    }
    if (drawn == 0)
        throw failure(noOwnWindows);
    return bitmap;
}

QCoro::Task<bool> untilPlaced(QPointer<QWindow> window, QRect geometry, double timeoutSeconds)
{
    // How often the server is asked meanwhile.
    constexpr double interval = 0.02;
    const double deadline = systemUptime() + std::max(timeoutSeconds, 0.0);
    // Qt hears of a change the window manager made through an event that the event loop hands it later, so
    // the window counts as placed once two answers in a row, a turn of the event loop apart, agree: by the
    // second, Qt has taken every change made before the first.
    int agreeing = 0;
    for (;;) {
        X11WindowCapture* x11 = connection();
        if (!x11 || !window)
            co_return false;
        bool placed = false;
        if (window->isVisible() && window->handle()) {
            const double ratio = window->devicePixelRatio();
            const QRect native(qRound(geometry.x() * ratio), qRound(geometry.y() * ratio),
                qRound(geometry.width() * ratio), qRound(geometry.height() * ratio));
            const std::optional<X11WindowCapture::WindowState> state = x11->windowState(window->winId());
            placed = state && state->viewable && state->geometry == native && window->geometry() == geometry;
        }
        agreeing = placed ? agreeing + 1 : 0;
        if (agreeing >= 2)
            co_return true;
        if (systemUptime() >= deadline)
            co_return false;
        co_await sleepFor(interval, {});
    }
}

QCoro::Task<void> video(QRectF crop, Screen screen, QString path, double duration, QPointer<QWindow> window,
    std::function<void(double elapsed)> update, CancellationToken token)
{
    const QSize size = pixelSize(crop, screen.scale);
    const bool ofWindow = !window.isNull();
    Mp4VideoWriter writer(path, size.width(), size.height());
    // The one frame buffer, cleared before every frame is drawn into it.
    QImage buffer(size, QImage::Format_RGB32);
    if (buffer.isNull())
        throw failure(QStringLiteral("Video buffer failed"));
    const double start = systemUptime();
    for (;;) {
        const double elapsed = systemUptime() - start;
        if (update)
            update(elapsed);
        if (ofWindow && window.isNull())
            throw failure(windowNotListed);
        const QImage picture = ofWindow ? windowImage(*window, crop, screen) : image(crop, screen);
        buffer.fill(Qt::black);
        draw(buffer, picture, QRectF(0, 0, size.width(), size.height()));
        try {
            writer.append(buffer, elapsed);
        } catch (const VideoWriterError&) {
            throw failure(QStringLiteral("Video append failed"));
        }
        if (co_await sleepFor(framePause, token) == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
        if (systemUptime() - start >= duration)
            break;
    }
    try {
        writer.finish();
    } catch (const VideoWriterError&) {
        throw failure(QStringLiteral("Video finish failed"));
    }
}

} // namespace sonvela::NativeValidationCapture
