// The time from a change of a model property the translate page shows to the page repainted.
// Target: under 4 ms. Runs on the display in DISPLAY, or offscreen without one.
#include "app/model/AppModel.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/core/BenchmarkApplication.h"
#include "support/model/ModelHarness.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindow.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

using namespace sonvela;

void ensureApplication()
{
    if (QApplication::instance() == nullptr && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ensureApplication<QApplication>();
}

void BM_StatusChangeToRepaintedPage(benchmark::State& state)
{
    ensureApplication();
    test::ModelHarness harness;
    auto model = harness.makeModel();
    model->setAccountRestoring(false);
    model->setAccountConnectionUnavailable(false);
    MainWindow::Options options;
    options.reducedMotion = ReducedMotionSetting::fixed(true);
    MainWindow window(model.get(), options);
    window.show();
    QApplication::processEvents();
    TranslatePage* page = window.content()->translatePage();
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
    ensureApplication();
    test::ModelHarness harness;
    auto model = harness.makeModel();
    MainWindow::Options options;
    options.reducedMotion = ReducedMotionSetting::fixed(true);
    MainWindow window(model.get(), options);
    window.show();
    QApplication::processEvents();
    TranslatePage* page = window.content()->translatePage();
    bool running = false;
    for (auto _ : state) {
        running = !running;
        model->setRunning(running);
        page->repaint();
    }
}
BENCHMARK(BM_RunningChangeToRepaintedPage)->Unit(benchmark::kMicrosecond);

} // namespace
