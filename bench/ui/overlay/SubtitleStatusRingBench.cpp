// Cost of the status ring: one frame (motion step and paint of the 24-pt crystal tile, target under
// 100 µs), and the CPU share of the whole process while a visible panel shows the settled idle ring and
// still subtitles for 10 s (target under 0.5 % of a core).
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/gui/BenchmarkPanel.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleView.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <memory>

namespace sonvela {
namespace {

// One displayed frame of an orbiting ring at the device pixel ratio given as the argument (1 or 2):
// the 1/30 s motion step, then the tile painted into a cleared 24-pt image.
void BM_RingFrame(benchmark::State& state)
{
    sonvela::test::ensureApplication<QApplication>();
    const int ratio = int(state.range(0));
    SubtitleRingMotion motion(TranslationActivityState::idle, 17);
    motion.retarget(TranslationActivityState::restricted);
    QImage target(24 * ratio, 24 * ratio, QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    for (auto _ : state) {
        motion.advance(1.0 / 30);
        const SubtitleRingSample sample = motion.sample();
        target.fill(Qt::transparent);
        QPainter painter(&target);
        SubtitleCrystalFace::paint(painter, sample, 1);
        painter.end();
        benchmark::DoNotOptimize(target.constBits());
    }
}
BENCHMARK(BM_RingFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// The whole process's CPU time while the visible panel shows the settled idle ring for 10 s.
void BM_IdleRingPanelCpuShare(benchmark::State& state)
{
    test::BenchmarkPanel fixture([](AppModel& model) {
        model.setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("这是 Sonvela 的 live 字幕"), 4, true, 1.0}});
    });
    SubtitlePanel& panel = *fixture.panel;
    panel.orderFront();
    test::runFor(1000); // first paints and settling
    const SubtitleStatusHalo& ring = *panel.view().statusHalo();
    for (auto _ : state) {
        const double used = test::processCpuSecondsWhileTheLoopTurns(10000);
        state.counters["cpu_share_percent"] = used / 10.0 * 100.0;
    }
    state.counters["ring_visible"] = ring.isVisible() ? 1 : 0;
    state.counters["ring_animating"] = ring.isAnimating() ? 1 : 0;
}
BENCHMARK(BM_IdleRingPanelCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace sonvela
