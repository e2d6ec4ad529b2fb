/*
 * Drives a live model through sixteen fixed steps and saves a PNG of the real subtitle view after
 * each one. run() walks a table of Capture steps in order. Each step may first change the model:
 * either directly through setState, or through the caller's update callback with a caption. It
 * then awaits a cancellable sleep and grabs the view through LiveWindow::picture(). LiveWindow
 * builds the frameless window on construction and tears it down on destruction, so the window
 * lives exactly as long as run(). The table index also picks the file name from captureNames().
 */
#include "validation/display/SubtitleLiveCaptureSequence.h"

#include "app/model/AppModel.h"
#include "core/async/AsyncWait.h"
#include "core/base/CredentialError.h"
#include "ui/overlay/SubtitleView.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <memory>

namespace sonvela {

// The file's own helpers, in a namespace of their own rather than the anonymous one: the coroutines below keep
// some of them across their awaits, in frames whose types have linkage.
namespace subtitle_live_capture_sequence {

// The view's backdrop: a diagonal gradient from a pale grey-blue at the top-left corner to a dark
// slate at the bottom-right, both opaque, over the whole window.
class GradientBackdrop final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, QColor::fromRgbF(0.85f, 0.88f, 0.90f));
        gradient.setColorAt(1, QColor::fromRgbF(0.12f, 0.20f, 0.26f));
        painter.fillRect(rect(), gradient);
    }
};

// One step: an optional change applied first, then a wait of waitMs, then the picture. `state` is
// ignored when `change` is none.
struct Capture {
    // The change before the wait, if any.
    enum class Change { none, update, state } change = Change::none;
    TranslationActivityState state = TranslationActivityState::idle;
    // For an update: which caption (none: the empty list), and whether 3 lines must follow.
    const QStringList* lines = nullptr;
    // Passed to the update callback only; plain state changes never stamp a receipt.
    bool receipt = false;
    // Converted to seconds for sleepFor, e.g. 139 becomes 0.139 s.
    int waitMs = 0;
};

// The window of the sequence: shown from construction, ordered out and emptied when destroyed.
class LiveWindow {
public:
    // The view is a child of the backdrop, which is a child of the window, so the window's
    // unique_ptr owns the whole tree.
    explicit LiveWindow(AppModel& model)
        : m_window(new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint))
    {
        const QRect area = SubtitleLiveCaptureSequence::windowRect;
        m_window->setObjectName(QStringLiteral("SubtitleLiveCaptureWindow"));
        // Set before show() so that showing the window does not take focus from the active
        // application.
        m_window->setAttribute(Qt::WA_ShowWithoutActivating);
        m_window->setGeometry(area);
        m_host = new GradientBackdrop(m_window.get());
        m_host->setGeometry(0, 0, area.width(), area.height());
        auto* view = new SubtitleView(model, m_host);
        view->setGeometry(m_host->rect());
        m_window->show();
        m_window->raise();
    }

    // Hides the window first, then deletes the backdrop together with the view. The unique_ptr
    // then destroys the now empty window.
    ~LiveWindow()
    {
        m_window->hide();
        delete m_host;
    }

    LiveWindow(const LiveWindow&) = delete;
    LiveWindow& operator=(const LiveWindow&) = delete;

    // The hosting view's own rendering as a PNG.
    QByteArray picture() const
    {
        // Flushes pending layout requests so the grab reflects the lines the model has just
        // received.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // A missing host gives a null pixmap and falls into the same error as a failed grab.
        const QPixmap pixmap = m_host ? m_host->grab() : QPixmap();
        if (pixmap.isNull())
            throw CredentialError::message(QStringLiteral("实际字幕视图无法原生渲染"));
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (!pixmap.save(&buffer, "PNG") || png.isEmpty())
            throw CredentialError::message(QStringLiteral("实际字幕视图无法原生渲染"));
        return png;
    }

private:
    std::unique_ptr<QWidget> m_window;
    // QPointer becomes null if the backdrop is deleted, which lets picture() detect a missing
    // host.
    QPointer<QWidget> m_host;
};

// The light-effect mode is fed the state the model reports back after the change, not the argument
// itself.
void setState(AppModel& model, TranslationActivityState state)
{
    model.setActivityState(state);
    model.updateAuralumeMode(model.activityState());
}

} // namespace subtitle_live_capture_sequence

const QStringList& SubtitleLiveCaptureSequence::liveA()
{
    static const QStringList texts { QStringLiteral("这一行正好二十个字用来展示整块字幕的宽度"), QStringLiteral("短行五个字"),
        QStringLiteral("第三行十五个字保持同一左边起点") };
    return texts;
}

const QStringList& SubtitleLiveCaptureSequence::liveB()
{
    static const QStringList texts { QStringLiteral("继续。") };
    return texts;
}

const QStringList& SubtitleLiveCaptureSequence::captureNames()
{
    static const QStringList names { QStringLiteral("live-00-empty-idle"), QStringLiteral("live-01-waiting"),
        QStringLiteral("live-02-receipt-immediate"), QStringLiteral("live-03-close-140ms"),
        QStringLiteral("live-04-reopen-80ms"), QStringLiteral("live-05-error-100ms"),
        QStringLiteral("live-06-error-settled"), QStringLiteral("live-07-silence-keeps-text"),
        QStringLiteral("live-08-orange-double-arc"), QStringLiteral("live-09-reconnecting"),
        QStringLiteral("live-10-reconnected-waiting"), QStringLiteral("live-11-short-text-immediate"),
        QStringLiteral("live-12-background-hold"), QStringLiteral("live-13-background-contracted"),
        QStringLiteral("live-14-yellow"), QStringLiteral("live-15-stopped") };
    return names;
}

QCoro::Task<void> SubtitleLiveCaptureSequence::run(AppModel& model, const ValidationOutputDirectory& directory,
    Update update, CancellationToken token)
{
    using namespace subtitle_live_capture_sequence;
    using State = TranslationActivityState;
    using Change = Capture::Change;
    // Capture 0's change is the update before the loop.
    const std::vector<Capture> captures {
        { Change::none, State::idle, nullptr, false, 70 },
        { Change::state, State::waiting, nullptr, false, 400 },
        { Change::update, State::receiving, &liveA(), true, 1 },
        { Change::none, State::idle, nullptr, false, 139 },
        { Change::state, State::waiting, nullptr, false, 80 },
        { Change::state, State::failed, nullptr, false, 100 },
        { Change::none, State::idle, nullptr, false, 400 },
        { Change::state, State::paused, nullptr, false, 420 },
        { Change::state, State::restricted, nullptr, false, 420 },
        { Change::state, State::connecting, nullptr, false, 420 },
        { Change::state, State::waiting, nullptr, false, 420 },
        { Change::update, State::receiving, &liveB(), true, 1 },
        { Change::none, State::idle, nullptr, false, 140 },
        { Change::none, State::idle, nullptr, false, 250 },
        { Change::state, State::stalled, nullptr, false, 420 },
        { Change::state, State::idle, nullptr, false, 420 },
    };

    // Set before the window exists, so the view lays out with these values from its first paint.
    model.setSubtitleFontSize(15);
    model.setSubtitleMaxRows(3);
    const LiveWindow window(model);
    // Resets the model to idle with an empty line list, so capture 0 (no change) shows the empty
    // idle view.
    update(State::idle, QStringList {}, false);

    for (std::size_t index = 0; index < captures.size(); ++index) {
        const Capture& capture = captures[index];
        if (capture.change == Change::state) {
            setState(model, capture.state);
        } else if (capture.change == Change::update) {
            update(capture.state, *capture.lines, capture.receipt);
            // The pointer comparison works because liveA() always returns the same static list.
            // Only the long caption is checked, and the check throws before that picture is
            // written.
            if (capture.lines == &liveA() && model.subtitleLines().size() != 3)
                throw CredentialError::message(QStringLiteral("文字未立即提交"));
        }
        // A cancelled wait throws before the picture of that step is written, so only the earlier
        // PNGs remain.
        const WaitOutcome outcome = co_await sleepFor(capture.waitMs / 1000.0, token);
        if (outcome == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
        directory.writeFile(captureNames().at(qsizetype(index)) + QStringLiteral(".png"), window.picture());
    }
}

} // namespace sonvela
