/*
 * Implements the capture tools. `composite` takes a native screenshot of the crop and turns
 * capture errors into the validation's own failures. `outsideDifference` compares two such
 * pictures only in a thin band around an inset edge. `record` calls `composite` in a loop, feeding
 * the MP4 writer between validation pauses, so any composite failure also ends a recording.
 */
#include "validation/desktop/SubtitleDesktopCapture.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "platform/media/Mp4VideoWriter.h"
#include "validation/harness/ValidationPause.h"

#include <QDir>
#include <QGuiApplication>
#include <QWindow>
#include <cmath>
#include <cstdlib>
#include <memory>

namespace sonvela {

namespace {

// The recording stops after the first frame stamped at or after this many seconds.
constexpr double kRecordingSeconds = 6;
// The pause between frames, about 15 frames a second.
constexpr double kFramePause = 0.067;

// True when some top-level window is visible and already has a native handle; a window not yet
// created natively does not count.
bool anyVisibleWindow()
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [](QWindow* window) { return window->isVisible() && window->handle(); });
}

// The same test, narrowed to windows whose native frame intersects the crop.
bool anyVisibleWindowMeeting(const QRectF& crop)
{
    const QWindowList windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.begin(), windows.end(), [&crop](QWindow* window) {
        return window->isVisible() && window->handle() && NativeValidationCapture::frame(*window).intersects(crop);
    });
}

} // namespace

ValidationFailure SubtitleDesktopCapture::failure(const QString& message)
{
    return ValidationFailure(errorDomain, 1, message);
}

QImage SubtitleDesktopCapture::composite(const QRectF& crop, const NativeValidationCapture::Screen& screen)
{
    // A display number of zero means no screen to capture.
    if (!screen.displayNumber)
        throw failure(QStringLiteral("屏幕内容不可用"));
    if (!anyVisibleWindow())
        throw failure(QStringLiteral("合成窗口不可用"));
    try {
        return NativeValidationCapture::image(crop, screen);
    } catch (const ValidationFailure& error) {
        // A cancellation passes through unchanged, so an aborted run is not reported as a capture
        // failure.
        if (error.isCancellation())
            throw;
        // The native capture's "No display" message maps to the same failure as a missing display
        // number.
        if (error.errorDescription() == QLatin1String("No display"))
            throw failure(QStringLiteral("屏幕内容不可用"));
        // A window of ours that meets the crop but gave no image is not composited: that is no picture
        // (a clear one would pass for an empty desktop).
        if (anyVisibleWindowMeeting(crop))
            throw failure(QStringLiteral("合成窗口不可用"));
        // Our windows are visible, only none meets the crop: the picture is clear.
        QImage clear(NativeValidationCapture::pixelSize(crop, screen.scale), QImage::Format_ARGB32_Premultiplied);
        // The fill is transparent, matching the backdrop that windows are composited over.
        clear.fill(Qt::transparent);
        return clear;
    }
}

int SubtitleDesktopCapture::outsideDifference(const QImage& before, const QImage& after, double inset)
{
    // Both images are converted to one format so `pixel()` yields comparable colours, whatever
    // format the capture produced.
    const QImage first = before.convertToFormat(QImage::Format_ARGB32);
    const QImage second = after.convertToFormat(QImage::Format_ARGB32);
    const int width = first.width();
    const int height = first.height();
    if (width <= 0 || height <= 0)
        return 0;
    // Distances are given in points of a 720 pt crop. For example, a 1440-pixel-wide image gives
    // scale 2; inset 40 then gives e = 80, n = 6, f = 40, so the band above the top edge is rows
    // 40 to 73. The 24-pixel corner margin is not scaled.
    const double scale = double(width) / 720.0;
    const int e = int(std::trunc(inset * scale));
    const int n = int(std::trunc(3 * scale));
    const int f = int(std::trunc(20 * scale));
    const auto inBand = [&](int x, int y) {
        const bool alongX = e + 24 < x && x < width - e - 24;
        const bool alongY = e + 24 < y && y < height - e - 24;
        const bool aboveOrBelow = (e - f <= y && y < e - n) || (height - e + n <= y && y < height - e + f);
        const bool leftOrRight = (e - f <= x && x < e - n) || (width - e + n <= x && x < width - e + f);
        return (alongX && aboveOrBelow) || (alongY && leftOrRight);
    };
    int changed = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Pixels beyond the second image are skipped, so images of different sizes are
            // compared only where they overlap.
            if (!inBand(x, y) || x >= second.width() || y >= second.height())
                continue;
            const QRgb a = first.pixel(x, y);
            const QRgb b = second.pixel(x, y);
            const int sum = std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            // With channels from 0 to 255, a summed change of 5 counts (5/255 ≈ 0.0196), while 4
            // does not (≈ 0.0157).
            if (double(sum) / 255.0 > 0.018)
                ++changed;
        }
    }
    return changed;
}

QCoro::Task<void> SubtitleDesktopCapture::record(QRectF crop, NativeValidationCapture::Screen screen, QString path)
{
    // The writer's frame size is fixed here from the crop and scale, matching every composite of
    // the same crop.
    const QSize size = NativeValidationCapture::pixelSize(crop, screen.scale);
    auto writer = std::make_unique<Mp4VideoWriter>(path, size.width(), size.height(), averageBitRate);
    const double start = systemUptime();
    for (;;) {
        const QImage frame = composite(crop, screen);
        // Each time is measured from the start of recording, so the first frame is stamped close
        // to 0.
        const double at = systemUptime() - start;
        try {
            writer->append(frame, at);
        } catch (const VideoWriterError&) {
            throw failure(QStringLiteral("视频写入失败"));
        }
        co_await validationPause(kFramePause);
        // The check comes after the frame is written and the pause, so the frame stamped at 6 s or
        // later is kept, and at least one frame is always written.
        if (at >= kRecordingSeconds)
            break;
    }
    try {
        writer->finish();
    } catch (const VideoWriterError& error) {
        const QString description = QString::fromUtf8(error.what());
        // The encoder's own message is used when it gives one.
        throw failure(description.isEmpty() ? QStringLiteral("视频完成失败") : description);
    }
}

} // namespace sonvela
