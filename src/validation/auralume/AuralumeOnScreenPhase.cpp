/*
 * Drives the real desktop scene as one coroutine. It captures the panel with the effect off as a
 * pixel reference, then enables the effect and waits for the renderer to get a GPU. Next it checks
 * the capsule frame and that the bubble pixels did not change, and walks the three sizes. It then
 * writes screenshots for every mode over three backdrops. Last, it sends 600 fixture receipts and
 * compares the frames rendered with the elapsed time. Model changes act only after the short
 * sleeps, so each check follows its sleep.
 */
#include "validation/auralume/AuralumeOnScreenPhase.h"

#include "app/model/AuralumeSize.h"
#include "core/base/Uptime.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitlePanel.h"
#include "validation/auralume/AuralumeDesktopScene.h"
#include "validation/auralume/AuralumePixelDifference.h"
#include "validation/auralume/AuralumeValidationPanel.h"
#include "validation/harness/ValidationChecks.h"

#include <cmath>

namespace sonvela {

QCoro::Task<AuralumeOnScreenPhase::Result> AuralumeOnScreenPhase::run(AuralumeDesktopScene& scene, ValidationChecks& checks,
    ValidationOutputDirectory output)
{
    AppModel& model = scene.model();
    SubtitlePanel& panel = scene.panel();
    const double s = scene.scale();
    // The scene settles before the "off" capture; every later pixel comparison measures against
    // it.
    co_await AuralumeValidationPanel::sleep(0.35);

    const QImage off = scene.capture();
    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-default-off.png"), off);
    checks.check(scene.renderers().isEmpty() && AuralumeView::activeTimers() == 0, QStringLiteral("默认OFF没有光效渲染器或时钟"));

    model.setAuralumeEnabled(true);
    co_await AuralumeValidationPanel::sleep(0.35);
    const QList<AuralumeView*> found = scene.renderers();
    if (found.isEmpty())
        checks.fail(QStringLiteral("Native renderer missing"));
    Result result;
    // A QPointer, so later tests see null if the view is destroyed.
    result.renderer = found.first();
    // At most AuralumeValidationPanel::gpuWaitSeconds (see there) in 50 ms steps.
    const int polls = int(std::ceil(AuralumeValidationPanel::gpuWaitSeconds / 0.05));
    for (int attempt = 0; attempt < polls && result.renderer && !result.renderer->hasGpu(); ++attempt)
        co_await AuralumeValidationPanel::sleep(0.05);
    checks.check(result.renderer && result.renderer->hasGpu(), QStringLiteral("批准的v9 shader实际运行于原生Metal"));

    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-idle-light.png"), scene.capture());
    checks.check(AuralumeView::activeTimers() == 0, QStringLiteral("静止字标不保留不必要时钟"));
    // At scale 1 the double-click region must equal the capsule frame exactly.
    checks.check(panel.statusInteractionFrame() == std::optional<QRectF>(scene.capsuleFrame(1)),
        QStringLiteral("44×20pt胶囊与双击区域一致"));
    // The capsule's bottom edge stands 2 pt above the bubble's top edge (both from the layout).
    const double capsuleBottom = scene.capsuleFrame(1).bottom() - scene.panelRect().top();
    checks.check(scene.bubbleTopBelowPanelTop() - capsuleBottom == 2, QStringLiteral("气泡左边缘对齐、间距2pt、气泡宽度不变"));
    // The top of the bubble and its text: 52 to 272 pt right of the panel's left edge, 4 to 48 pt below
    // the bubble's top, in pixels of the capture (which starts 40 pt left of and above the panel).
    const QRectF compare(92 * s, (40 + scene.bubbleTopBelowPanelTop() + 4) * s, 220 * s, 44 * s);
    const QImage on = scene.capture();
    // Zero differing pixels above the threshold between the "off" and "on" captures in the text
    // region.
    checks.check(AuralumePixelDifference::count(off, on, compare) == 0, QStringLiteral("开关前后字幕文字/气泡像素完全保持"));

    for (const AuralumeSize size : { AuralumeSize::percent100, AuralumeSize::percent125, AuralumeSize::percent150 }) {
        // k is 1, 1.25 or 1.5, so the expected view is 44×20, 55×25 or 66×30.
        const double k = percent(size) / 100.0;
        const QString prefix = QStringLiteral("大小") + label(size);
        model.setAuralumeSize(size);
        co_await AuralumeValidationPanel::sleep(0.1);
        const QList<AuralumeView*> now = scene.renderers();
        if (now.isEmpty())
            checks.fail(QStringLiteral("Renderer missing after size selection"));
        // The same pointer shows that the size change resized the view instead of replacing it.
        checks.check(now.first() == result.renderer, prefix + QStringLiteral("：沿用同一原生动画实例"));
        checks.check(QSizeF(now.first()->size()) == QSizeF(44 * k, 20 * k), prefix + QStringLiteral("：逻辑bounds按所选尺寸重建"));
        checks.check(panel.statusInteractionFrame() == std::optional<QRectF>(scene.capsuleFrame(k)),
            prefix + QStringLiteral("：双击区与显示尺寸一致"));
        const QImage sized = scene.capture();
        AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-size-") + QString::number(percent(size)) + QStringLiteral("-idle-light.png"),
            sized);
        checks.check(AuralumePixelDifference::count(off, sized, compare) == 0, prefix + QStringLiteral("：字幕与气泡像素保持"));
    }
    // Back to 100 % so the backdrop screenshots all share one size.
    model.setAuralumeSize(AuralumeSize::percent100);
    co_await AuralumeValidationPanel::sleep(0.1);

    // 3 backdrops × 7 modes give 21 screenshots, each taken 0.75 s after the fixture changes.
    for (int kind = 0; kind < 3; ++kind) {
        scene.showBackdrop(kind);
        for (const AuralumeMode mode : { AuralumeMode::idle, AuralumeMode::connecting, AuralumeMode::waiting, AuralumeMode::mute,
                 AuralumeMode::recovering, AuralumeMode::stalled, AuralumeMode::error }) {
            // No second argument here; the dense run below passes the receipt number i.
            model.setAuralumeFixture(mode, std::nullopt);
            co_await AuralumeValidationPanel::sleep(0.75);
            AuralumeValidationPanel::writePng(output,
                QStringLiteral("aurix-") + rawValue(mode) + QStringLiteral("-background") + QString::number(kind) + QStringLiteral(".png"),
                scene.capture());
        }
    }
    model.setAuralumeFixture(AuralumeMode::waiting, std::nullopt);
    co_await AuralumeValidationPanel::sleep(0.2);

    if (!result.renderer)
        checks.fail(QStringLiteral("Native renderer missing"));
    // Baselines for phase, rendered frames and wall time before the dense run.
    const double p0 = result.renderer->motion().sample.phase;
    const qint64 f0 = AuralumeView::renderedFrames();
    const double t0 = systemUptime();
    for (int i = 1; i <= 600; ++i) {
        model.setAuralumeFixture(AuralumeMode::waiting, i);
        // Sleeping 8 ms between fixtures makes 600 fixtures take at least 4.8 s.
        co_await AuralumeValidationPanel::sleep(0.008);
    }
    if (!result.renderer)
        checks.fail(QStringLiteral("Native renderer missing"));
    checks.check(result.renderer->motion().sample.phase > p0 && result.renderer->motion().sample.amp <= 1.340001,
        QStringLiteral("600条连续原生字幕：相位前进、幅度有界"));
    result.denseDuration = systemUptime() - t0;
    result.denseSubmissions = AuralumeView::renderedFrames() - f0;
    // Allows 31 frames per second of wall time plus 8. For example, 5 s allows 163, well below one
    // frame per receipt (600).
    checks.check(31 * result.denseDuration + 8 >= double(result.denseSubmissions), QStringLiteral("密集回包不提高GPU提交频率：30Hz独立时钟"));
    AuralumeValidationPanel::writePng(output, QStringLiteral("aurix-dense-output.png"), scene.capture());
    co_return result;
}

} // namespace sonvela
