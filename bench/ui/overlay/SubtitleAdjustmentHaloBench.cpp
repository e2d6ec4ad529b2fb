// Cost of the adjustment edge light: one frame of the light for a 900 × 160 pt panel at device pixel
// ratio 1 and 2 (target under 2 ms), and the CPU share of the whole process while a visible halo
// animates at 30 frames a second for 10 s (target under 5 % of a core with software rendering).
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/gui/BenchmarkPanel.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitlePanel.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace sonvela {
namespace {

// One frame: the halo's window-sized image cleared and the light drawn 28 pt inside it, as the edge
// view paints it, with the clock moving on by 1/30 s each frame.
void BM_EdgeFrame(benchmark::State& state)
{
    sonvela::test::ensureApplication<QApplication>();
    const int ratio = int(state.range(0));
    const QSizeF lit(900, 160);
    const double margin = SubtitleAdjustmentHaloPanel::margin;
    QImage target(int((lit.width() + 2 * margin) * ratio), int((lit.height() + 2 * margin) * ratio),
        QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    double time = 0;
    for (auto _ : state) {
        time += 1.0 / 30;
        target.fill(Qt::transparent);
        QPainter painter(&target);
        painter.translate(margin, margin);
        SubtitleAdjustmentEdgeField::draw(painter, lit, time, 0.35);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_EdgeFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The whole process's CPU time while a visible 900 × 160 pt panel in adjustment mode shows its
// animating halo for 10 s.
void BM_AnimatingHaloCpuShare(benchmark::State& state)
{
    test::BenchmarkPanel fixture;
    AppModel* model = fixture.model.get();
    SubtitlePanel& panel = *fixture.panel;
    panel.orderFront();
    model->setIsAdjustingSubtitle(true);
    panel.setAdjustmentMode(true);
    panel.setPanelFrame(QRectF(200, 500, 900, 160));
    test::runUntil([&] { return panel.adjustmentHaloPanel() && panel.adjustmentHaloPanel()->edge().isAnimating(); });
    test::runFor(500);
    double share = 0;
    for (auto _ : state) {
        share = test::processCpuSecondsWhileTheLoopTurns(10000) / 10.0;
    }
    state.counters["cpu_percent_of_core"] = share * 100;
    state.counters["animating"] = panel.adjustmentHaloPanel() && panel.adjustmentHaloPanel()->edge().isAnimating() ? 1 : 0;
}
BENCHMARK(BM_AnimatingHaloCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace sonvela
