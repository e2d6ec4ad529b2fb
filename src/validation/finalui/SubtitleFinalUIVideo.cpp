/*
 * Renders the offline motion video. For each of frameCount frames it takes the script's next step
 * and draws a frame of three backdrop cells through the board's render(). It scales that capture
 * into a fixed-size RGB buffer and appends it to an MP4 writer at the step's time. Two chosen
 * frames are also saved as PNGs, and the writer is finished after the last frame.
 */
#include "validation/finalui/SubtitleFinalUIVideo.h"

#include "core/async/AsyncWait.h"
#include "core/health/TranslationActivityState.h"
#include "platform/media/Mp4VideoWriter.h"
#include "validation/finalui/NativeSubtitleAssembly.h"
#include "validation/finalui/SubtitleFinalUIBoard.h"
#include "validation/finalui/SubtitleFinalUIMotionScript.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QBuffer>
#include <QPainter>

#include <array>

namespace sonvela::SubtitleFinalUIVideo {

// The file's own helpers, in a namespace of their own rather than the anonymous one: the coroutines below keep
// some of them across their awaits, in frames whose types have linkage.
namespace video_frames {

using State = TranslationActivityState;

// In points; render() makes the capture this size times the backing scale, and it is scaled back
// to width × height pixels.
const QSizeF kFrameSize(width, height);
const QSizeF kCell(350, 210);
// A 3 ms pause before each frame is drawn.
constexpr double kFramePause = 0.003;

// One frame of the video: title, three cells of the same assembly on backdrops 0, 1 and 2, footer.
class AnimationFrame {
public:
    void paint(QPainter& painter, const NativeSubtitleAssembly::Content& content, double time)
    {
        painter.fillRect(QRectF(QPointF(0, 0), kFrameSize), QColor::fromRgbF(0.05f, 0.085f, 0.11f));
        const double x = 10;
        double y = 10;
        // The time is shown with two decimals, next to the ring's current state.
        const QString title = QStringLiteral("Quillory · 原生离线动画 / ") + QString::asprintf("%.2f", time)
            + QStringLiteral(" s / ") + label(content.sample.state);
        y += NativeLabel::draw(painter, QPointF(x, y), title, NativeLabel::font(18, QFont::Medium), Qt::white).height() + 20;
        for (int scene = 0; scene < 3; ++scene) {
            painter.save();
            painter.translate(x + scene * (kCell.width() + 14), y);
            painter.setClipRect(QRectF(QPointF(0, 0), kCell));
            NativeValidationScene::paint(painter, scene, kCell);
            // The assembly sits 8 points in and 38 points down in each cell.
            painter.translate(8, 38);
            m_cells[size_t(scene)].paint(painter, content);
            painter.restore();
        }
        y += kCell.height() + 20;
        NativeLabel::draw(painter, QPointF(x, y),
            QStringLiteral("文字即时更新 · 缺口连续闭合 · 左缘微光 · 背景扩大立即 / 缩小180ms等待后150ms收拢"),
            NativeLabel::font(13), NativeLabel::grey());
    }

private:
    // One assembly per backdrop, kept across all frames because the view lives for the whole loop.
    std::array<NativeSubtitleAssembly, 3> m_cells;
};

QByteArray pngData(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        throw SubtitleFinalUIBoard::plainError(QStringLiteral("VideoFrame"));
    return bytes;
}

} // namespace video_frames

QCoro::Task<void> renderVideo(const ValidationOutputDirectory& directory)
{
    using namespace video_frames;
    // The writer replaces an earlier movie of the same name only once this one is complete.
    Mp4VideoWriter writer(directory.filePath(QStringLiteral("native-offline-motion.mp4")), width, height, averageBitRate);
    // One frame buffer, cleared before every capture is drawn into it.
    QImage frame(QSize(width, height), QImage::Format_RGB32);
    if (frame.isNull())
        throw SubtitleFinalUIBoard::plainError(QStringLiteral("VideoBuffer"));

    AnimationFrame view;
    SubtitleFinalUIMotionScript script;
    // Each step comes from script.next(), so the frames must be produced in order.
    for (int n = 0; n < frameCount; ++n) {
        const SubtitleFinalUIMotionScript::Frame step = script.next();
        const double t = step.time;
        NativeSubtitleAssembly::Content content;
        content.rows = step.rows;
        content.sample = step.sample;
        content.backgroundSize = step.bubble;
        content.glint = step.glint;

        CancellationToken never;
        if (co_await sleepFor(kFramePause, never, WaitClock::boot) == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
        // Captures view and content by reference; render() calls the lambda before it returns,
        // within this iteration.
        const QImage capture = SubtitleFinalUIBoard::render(
            [&view, &content, t](QPainter& painter) { view.paint(painter, content, t); }, kFrameSize,
            QStringLiteral("VideoFrame"));

        // Cleared to black, so nothing from the previous frame remains where the capture is
        // transparent.
        frame.fill(Qt::black);
        {
            // The painter is scoped so it ends before the frame goes to the writer.
            QPainter painter(&frame);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            // Scales the whole capture down to the video size with smooth filtering; at a backing
            // scale of 2 it halves each side.
            painter.drawImage(QRectF(0, 0, width, height), capture, QRectF(0, 0, capture.width(), capture.height()));
        }
        writer.append(frame, t);
        // Frame 43 is at about 1.43 s, 4 frames (0.133 s) after the first receipt at frame 39;
        // frame 315 is the 10.5 s receipt. Each saves the capture at backing resolution, not the
        // scaled frame.
        if (n == 43 || n == 315)
            directory.writeFile(QStringLiteral("native-motion-frame-") + QString::number(n) + QStringLiteral(".png"),
                pngData(capture));
    }
    // Called only after every frame has been appended.
    writer.finish();
}

} // namespace sonvela::SubtitleFinalUIVideo
