// The time from a change of a model property the translate page shows to the page repainted.
// Target: under 4 ms. Runs on the display in DISPLAY, or offscreen without one.
#include "app/model/AppModel.h"
#include "support/gui/BenchmarkMainWindow.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindow.h"

#include <benchmark/benchmark.h>

namespace {

using namespace sonvela;

void BM_StatusChangeToRepaintedPage(benchmark::State& state)
{
    test::BenchmarkMainWindow fixture([](AppModel& model) {
        model.setAccountRestoring(false);
        model.setAccountConnectionUnavailable(false);
    });
    AppModel* model = fixture.model.get();
    TranslatePage* page = fixture.window.content()->translatePage();
    const QString statuses[] = { QStringLiteral("准备就绪"), QStringLiteral("翻译失败：连接已断开，请稍后重试") };
    int index = 0;
    for (auto _ : state) {
        model->setStatus(statuses[index++ % 2]);
        page->repaint();
    }
}
BENCHMARK(BM_StatusChangeToRepaintedPage)->Unit(benchmark::kMicrosecond);

void BM_RunningChangeToRepaintedPage(benchmark::State& state)
{
    test::BenchmarkMainWindow fixture;
    AppModel* model = fixture.model.get();
    TranslatePage* page = fixture.window.content()->translatePage();
    bool running = false;
    for (auto _ : state) {
        running = !running;
        model->setRunning(running);
        page->repaint();
    }
}
BENCHMARK(BM_RunningChangeToRepaintedPage)->Unit(benchmark::kMicrosecond);

} // namespace
