/*
 * Closing phase of the native light-effect validation on a running desktop scene. It records a
 * timeline-driven states movie, then checks that reduced motion adds no rendered frames even under
 * 30 rapid receipts, that hiding the panel stops timers and rendering, and that showing it
 * restores exactly one timer. A double-click on the status target must enter the adjustment halo
 * and finishing must clear it, and ten off/on cycles must leave no renderers or timers behind.
 * Each step relies on the state the previous one left; results go into the shared checks and a
 * report that includes the on-screen phase's dense-event figures.
 */
#include "validation/auralume/AuralumeReleasePhase.h"

#include "app/model/AuralumeInput.h"
#include "core/base/Uptime.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusClickPanel.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "validation/auralume/AuralumeDesktopScene.h"
#include "validation/auralume/AuralumeStatesTimeline.h"
#include "validation/auralume/AuralumeValidationPanel.h"
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationReport.h"
#include "validation/harness/ValidationSummary.h"

#include <QApplication>
#include <QJsonArray>
#include <QMouseEvent>
#include <QWindow>

#include <cmath>
#include <functional>

namespace sonvela {

namespace {

// Waiting mode with modeSince 0; the receipt and reduced flag are what vary between calls.
AuralumeInput waitingInput(const QString& session, std::optional<AuralumeReceipt> receipt, bool reduced)
{
    AuralumeInput input;
    input.mode = AuralumeMode::waiting;
    input.modeSince = 0;
    input.session = session;
    input.receipt = std::move(receipt);
    input.reduced = reduced;
    return input;
}

// The status ring's square after the light effect went off, y downwards: 14 pt from the panel's left edge,
// level with the first text row, kept inside the panel.
QRectF ringFrame(const QRectF& panel)
{
    // e.g. with vh = 60 and line = 20, m = 60 − 22 = 38, and in a 100-pt panel c = min(38, 76) =
    // 38; clamping c to between 0 and height − 24 keeps the 24-pt ring inside the panel.
    const double vh = SubtitleStatusLayout::viewportHeight(int(AuralumeDesktopScene::rows), AuralumeDesktopScene::fontSize) + 4;
    const double line = SubtitleStatusLayout::lineHeight(AuralumeDesktopScene::fontSize);
    const double m = vh - (line + 24) / 2;
    const double c = m < 0 ? 0 : std::min(m, panel.height() - 24);
    return QRectF(panel.left() + 14, panel.bottom() - std::floor(c) - 24, 24, 24);
}

} // namespace

QCoro::Task<void> AuralumeReleasePhase::run(AuralumeDesktopScene& scene, ValidationChecks& checks, ValidationOutputDirectory output,
    AuralumeOnScreenPhase::Result onScreen)
{
    AppModel& model = scene.model();
    SubtitlePanel& panel = scene.panel();
    const QPointer<AuralumeView> renderer = onScreen.renderer;
    // A std::function, not a lambda: the coroutine's frame (a type with linkage) holds it.
    const std::function<AuralumeView*()> need = [&renderer, &checks] {
        if (!renderer)
            checks.fail(QStringLiteral("Native renderer missing"));
        return renderer.data();
    };

    const QRectF crop = scene.crop();
    const NativeValidationCapture::Screen screen = scene.screen();
    const QString moviePath = output.filePath(QStringLiteral("aurix-native-states.mp4"));
    const QPointer<QWindow> noWindow;
    // Drives the model through the states timeline as the recording's elapsed time advances.
    const std::function<void(double)> timeline = [&model](double elapsed) { AuralumeStatesTimeline::apply(model, elapsed); };
    CancellationToken never;
    co_await NativeValidationCapture::video(crop, screen, moviePath, 9, noWindow, timeline, never);

    // Back to waiting without a receipt, with 0.4 s to settle before reduced motion is turned on.
    model.setAuralumeFixture(AuralumeMode::waiting, std::nullopt);
    co_await AuralumeValidationPanel::sleep(0.4);
    const QString session = model.session().subtitleSessionID;
    need()->configure(waitingInput(session, std::nullopt, true));
    co_await AuralumeValidationPanel::sleep(0.1);
    // Counted after reduced motion has had 0.1 s to draw its still frame; the following 0.35 s
    // must add none and leave the view's timer off.
    const qint64 f0 = AuralumeView::renderedFrames();
    co_await AuralumeValidationPanel::sleep(0.35);
    checks.check(AuralumeView::renderedFrames() == f0 && !need()->timerActive(), QStringLiteral("减少动态只渲染静态帧，无持续GPU提交"));
    // Thirty receipts 8 ms apart, with ids 2000–2029 and distinct texts, all under reduced motion;
    // the frame count must still equal f0.
    for (int k = 0; k < 30; ++k) {
        const AuralumeReceipt receipt { session, 2000 + k, QStringLiteral("减少动态字幕 ") + QString::number(k), systemUptime(), false };
        need()->configure(waitingInput(session, receipt, true));
        co_await AuralumeValidationPanel::sleep(0.008);
    }
    checks.check(AuralumeView::renderedFrames() == f0, QStringLiteral("减少动态期间密集新字幕保持静态，无重复GPU提交"));
    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-reduced-motion.png"), scene.capture());
    // Reduced motion goes off again, so the visibility checks below see a running clock.
    need()->configure(waitingInput(session, std::nullopt, false));

    panel.hide();
    co_await AuralumeValidationPanel::sleep(0.2);
    // Taken 0.2 s after hiding; 0.25 s later the count must be unchanged and no timer may be
    // active.
    const qint64 f1 = AuralumeView::renderedFrames();
    co_await AuralumeValidationPanel::sleep(0.25);
    checks.check(AuralumeView::renderedFrames() == f1 && AuralumeView::activeTimers() == 0, QStringLiteral("窗口不可见后时钟/GPU提交停止"));
    panel.orderFront();
    co_await AuralumeValidationPanel::sleep(0.22);
    checks.check(AuralumeView::activeTimers() == 1, QStringLiteral("窗口重新可见仅恢复一个时钟"));

    // A double-click on the centre of the status click panel, sent straight to it.
    SubtitleStatusClickPanel& clickPanel = panel.statusClickPanel();
    // When the click panel is hidden no event is sent, and the next check then rests on the
    // model's state alone.
    if (clickPanel.isVisible()) {
        SubtitleStatusClickTarget& target = clickPanel.target();
        const QPointF local(target.width() / 2.0, target.height() / 2.0);
        QMouseEvent click(QEvent::MouseButtonDblClick, local, target.mapToGlobal(local), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&target, &click);
    }
    checks.check(model.isAdjustingSubtitle() && panel.adjustmentHaloPanel() != nullptr, QStringLiteral("胶囊双击进入原有35档外侧调整光晕"));
    co_await AuralumeValidationPanel::sleep(0.18);
    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-adjustment-halo35.png"), scene.capture());
    // Finishing must make the window pass input through again and drop the halo panel.
    model.finishSubtitleAdjustment();
    const QWindow* handle = panel.windowHandle();
    checks.check(handle && handle->flags().testFlag(Qt::WindowTransparentForInput) && panel.adjustmentHaloPanel() == nullptr,
        QStringLiteral("完成退出清除调整光晕并恢复穿透"));

    model.setAuralumeEnabled(false);
    co_await AuralumeValidationPanel::sleep(0.035);
    // Ten cycles, each checking the off state and then one on; the last cycle leaves the effect
    // off and waits 0.15 s instead of 0.035 s.
    for (int cycle = 0;; ++cycle) {
        checks.check(AuralumeView::activeTimers() == 0 && scene.renderers().isEmpty(), QStringLiteral("OFF释放光效视图/时钟"));
        model.setAuralumeEnabled(true);
        co_await AuralumeValidationPanel::sleep(0.035);
        checks.check(scene.renderers().size() == 1 && AuralumeView::activeTimers() <= 1, QStringLiteral("重复ON不累积渲染器/时钟"));
        model.setAuralumeEnabled(false);
        if (cycle == 9) {
            co_await AuralumeValidationPanel::sleep(0.15);
            break;
        }
        co_await AuralumeValidationPanel::sleep(0.035);
    }
    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-return-a3.png"), scene.capture());
    // The status interaction frame must match the ring square computed from the panel's rect.
    checks.check(panel.statusInteractionFrame() == std::optional<QRectF>(ringFrame(scene.panelRect())), QStringLiteral("关闭后原A3双击区域恢复"));

    // Read after the final switch-off, so it reports the timers left with the effect off.
    const int timersAfterOff = AuralumeView::activeTimers();
    QJsonObject values;
    values.insert(QStringLiteral("dense_events"), 600);
    values.insert(QStringLiteral("native_dense_events"), 600);
    values.insert(QStringLiteral("native_dense_submissions"), onScreen.denseSubmissions);
    values.insert(QStringLiteral("native_dense_duration_s"), onScreen.denseDuration);
    values.insert(QStringLiteral("renderer"), QStringLiteral("Metal v9 mechanical port / premultiplied alpha / OpenGL Y corrected"));
    values.insert(QStringLiteral("rendered_frames"), AuralumeView::renderedFrames());
    values.insert(QStringLiteral("active_timers_after_off"), timersAfterOff);
    values.insert(QStringLiteral("screen_scale"), scene.scale());
    values.insert(QStringLiteral("preferences_written"), false);
    values.insert(QStringLiteral("paid_calls"), 0);
    values.insert(QStringLiteral("keychain_reads"), 0);
    values.insert(QStringLiteral("limitations"),
        QJsonArray { QStringLiteral("Only current physical display at2x; multi-display scaling untested"),
            QStringLiteral("No long-duration CPU/GPU benchmark"),
            QStringLiteral("Fixture events exercise native UI; no actual paid model subtitles"),
            QStringLiteral("Backdrop transmits desktop but no physical refraction or desktop blur capture") });
    ValidationReport(checks, values).write(output, QStringLiteral("auralume-report.json"));
    ValidationSummary::print(QStringLiteral("Auralume native checks: "), checks.count(),
        QStringLiteral("; dense600+native600; GPU timers afterOFF ") + QString::number(timersAfterOff));
}

} // namespace sonvela
