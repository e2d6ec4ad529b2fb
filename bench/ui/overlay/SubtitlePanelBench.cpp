// Cost of the subtitle panel: one full repaint of a 900-pt panel with four rows of mixed text (counter
// repaint_new_ms, target at most 1.2 ms), a repaint with nothing changed (repaint_same_ms, target at most
// 0.3 ms), both in CPU time of the whole process (Qt hands parts of large image
// conversions to its thread pool), and the CPU share of the whole process while the panel
// is visible and nothing changes for 10 s (target under 0.5 % of a core).
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/gui/BenchmarkPanel.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleView.h"

#include <QImage>

#include <benchmark/benchmark.h>

#include <memory>

namespace sonvela {
namespace {

using test::processCpuSeconds;

QList<SubtitleLine> mixedLines(int variant)
{
    const QString suffix = QString::number(variant);
    return {
        SubtitleLine {QStringLiteral("a") + suffix, QStringLiteral("今天我们来聊一聊 live subtitles 的翻译体验 ") + suffix, 12, false, 0.8},
        SubtitleLine {QStringLiteral("b") + suffix, QStringLiteral("The panel floats above every window 字幕浮在所有窗口之上"), 20, false, 0.9},
        SubtitleLine {QStringLiteral("c") + suffix, QStringLiteral("这是 Sonvela 的第三行字幕，带一些 English words"), 8, false, 1.0},
        SubtitleLine {QStringLiteral("d") + suffix, QStringLiteral("最后一行 the newest line 正在翻译中……"), 3, true, 1.0},
    };
}

// A 900-pt panel with four rows of mixed text.
struct PanelFixture : test::BenchmarkPanel {
    PanelFixture()
        : test::BenchmarkPanel([](AppModel& model) {
            model.setSubtitleMaxRows(4);
            model.setSubtitleLines(mixedLines(0));
        })
    {
        panel->setPanelFrame(QRectF(100, 100, 900, SubtitlePanel::minimumHeight(4, 20)));
    }
};

// Every iteration brings new text: rows are broken, the text picture and the glass bands are made anew.
void BM_FullRepaintNewText(benchmark::State& state)
{
    PanelFixture fixture;
    QImage target(fixture.panel->size(), QImage::Format_ARGB32_Premultiplied);
    int variant = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        fixture.model->setSubtitleLines(mixedLines(++variant));
        target.fill(Qt::transparent);
        fixture.panel->view().render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["repaint_new_ms"] = (processCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
    state.counters["rows"] = double(fixture.panel->view().rows().size());
}
BENCHMARK(BM_FullRepaintNewText)->Unit(benchmark::kMillisecond);

// A repaint with unchanged text, as during the bubble's animation frames.
void BM_RepaintUnchanged(benchmark::State& state)
{
    PanelFixture fixture;
    QImage target(fixture.panel->size(), QImage::Format_ARGB32_Premultiplied);
    fixture.panel->view().render(&target); // the first paint makes what later ones reuse
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        target.fill(Qt::transparent);
        fixture.panel->view().render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    state.counters["repaint_same_ms"] = (processCpuSeconds() - cpuBefore) * 1000.0 / double(state.iterations());
}
BENCHMARK(BM_RepaintUnchanged)->Unit(benchmark::kMillisecond);

// The whole process's CPU time while the visible panel shows still subtitles for 10 s.
void BM_IdleVisiblePanelCpuShare(benchmark::State& state)
{
    PanelFixture fixture;
    fixture.panel->orderFront();
    test::runFor(1000); // first paints and settling
    for (auto _ : state) {
        const double used = test::processCpuSecondsWhileTheLoopTurns(10000);
        state.counters["cpu_share_percent"] = used / 10.0 * 100.0;
    }
}
BENCHMARK(BM_IdleVisiblePanelCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace sonvela
