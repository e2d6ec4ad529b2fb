/*
 * Records the host at a fixed pace. Each of frameCount rounds sleeps framePause on the boot clock,
 * grabs the host's bitmap, scales it onto a black frame of the movie size and appends it at n /
 * framesPerSecond seconds; frame 45, for example, lands at 3.0 s. Presentation times come from the
 * index, not from the clock. finish runs only after the last frame, so an exception before it
 * leaves the movie unfinished.
 */
#include "validation/adjustment/SubtitleAdjustmentRecording.h"

#include "core/async/AsyncWait.h"
#include "platform/media/Mp4VideoWriter.h"
#include "validation/adjustment/SubtitleAdjustmentHost.h"
#include "validation/harness/ValidationFailure.h"

#include <QPainter>

namespace sonvela::SubtitleAdjustmentRecording {

QCoro::Task<void> record(SubtitleAdjustmentHost& host, QString path, QSize size)
{
    Mp4VideoWriter writer(path, size.width(), size.height(), averageBitRate);
    // One frame buffer, cleared before every capture is drawn into it.
    QImage frame(size, QImage::Format_RGB32);
    if (frame.isNull())
        throw SubtitleAdjustmentHost::plainError(QStringLiteral("AdjustmentVideoBuffer"));
    for (int n = 0; n < frameCount; ++n) {
        // Nothing ever cancels this token; a cancelled outcome would still become a
        // ValidationFailure.
        CancellationToken never;
        if (co_await sleepFor(framePause, never, WaitClock::boot) == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
        const QImage capture = host.bitmap();
        if (capture.isNull())
            throw SubtitleAdjustmentHost::plainError(QStringLiteral("AdjustmentVideoBuffer"));
        frame.fill(Qt::black);
        {
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // The capture can differ in pixels from the movie size, for example 1520×480 at a
            // screen scale of 2, so it is scaled to fill the 760×240 frame.
            painter.drawImage(QRectF(0, 0, size.width(), size.height()), capture,
                QRectF(0, 0, capture.width(), capture.height()));
        }
        writer.append(frame, double(n) / framesPerSecond);
    }
    writer.finish();
}

} // namespace sonvela::SubtitleAdjustmentRecording
