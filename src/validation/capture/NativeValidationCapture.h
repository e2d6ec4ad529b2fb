#pragma once

#include "core/async/CancellationToken.h"
#include "validation/harness/ValidationFailure.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWindow>

#include <cstdint>
#include <functional>
#include <optional>

class QScreen;

namespace sonvela {

// Screenshots and recordings of the application's own windows as the compositing manager shows them,
// for the validations that judge what really reaches the screen.
//
// Geometry: a crop is a rectangle in global screen points with the origin at the bottom-left of the
// primary screen (the space of NativeValidationCapture::frame); pixel sizes are points × the screen's
// scale, truncated. Qt's device-independent pixels are the points and its device pixel ratio the scale.
//
// Method: X11 cannot restrict a capture of the screen to chosen windows, so every picture is composed here
// from each window's own contents (X11WindowCapture: the Composite extension's pixmap of the window). Run
// under a compositing manager (xcompmgr) for the alpha of translucent windows. Main thread only.
namespace NativeValidationCapture {

// The error of these operations and of the validations built on them: domain "NativeValidation", code 1.
ValidationFailure failure(const QString& message);

// What is read of a screen: its frame in points (bottom-left origin), its scale (pixels per point) and
// its display number (none: not a display this capture can reach).
struct Screen {
    QRectF frame;
    double scale = 1;
    std::optional<uint32_t> displayNumber;
};
Screen screen(const QScreen& screen);
// A window's frame in the crop space.
QRectF frame(const QWindow& window);

// trunc(size × scale) in pixels.
QSize pixelSize(const QRectF& crop, double scale);

// Exactly one window, placed at its position inside a transparent W × H image of the crop; parts outside
// the crop are clipped. Fails with "验收窗口不在合成列表" when the window is not on screen.
QImage windowImage(const QWindow& window, const QRectF& crop, const Screen& screen);
// The crop of the screen with only the application's visible windows that meet it, bottom to top as the
// server stacks them, over transparency. Fails with "No display" when the screen cannot be reached and
// with "离线验收窗口尚未进入屏幕合成列表" when no such window is on screen.
QImage image(const QRectF& crop, const Screen& screen);

// Waits, turning the event loop, until the server shows the window viewable at `geometry` (in Qt's
// device-independent pixels) and Qt has it there too, for at most `timeoutSeconds`; whether it got there. A
// window manager applies a move or resize of a window it manages when it gets to it, and Qt learns of each
// change it made afterwards, so a picture taken before then shows the window where it was, or where Qt
// last heard it was.
QCoro::Task<bool> untilPlaced(QPointer<QWindow> window, QRect geometry, double timeoutSeconds);

// Records an H.264 MPEG-4 movie of W × H from repeated screenshots (of the window when one is given, else
// of the application's windows in the crop). Per frame: update(elapsed seconds) first, then the capture,
// then the frame at that elapsed time (1/600 s), then a 0.067 s pause; at least one frame, until
// `duration` has passed. The movie replaces a file at `path` only once complete; nothing is left at `path`
// after a failure. A cancelled token ends the recording with ValidationFailure::cancellation(). The
// writer's own errors (it cannot start) pass through as VideoWriterError.
QCoro::Task<void> video(QRectF crop, Screen screen, QString path, double duration, QPointer<QWindow> window,
    std::function<void(double elapsed)> update, CancellationToken token = {});

} // namespace NativeValidationCapture

} // namespace sonvela
