// The time from choosing a settings tab to the settings page repainted with the chosen category page laid
// out and drawn. Target: under 8 ms. Runs on the display in DISPLAY, or offscreen without one.
#include "app/model/AppModel.h"
#include "support/gui/BenchmarkMainWindow.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindow.h"
#include "ui/mainwindow/SettingsPage.h"

#include <benchmark/benchmark.h>

namespace {

using namespace sonvela;

// Cycles through the given categories; each iteration is one tab choice and the repaint it needs.
void switchTabs(benchmark::State& state, std::vector<AppSettingsCategory> cycle)
{
    test::BenchmarkMainWindow fixture([](AppModel& model) {
        model.setAccountRestoring(false);
        model.setShowingSettings(true);
    });
    AppModel* model = fixture.model.get();
    SettingsPage* page = fixture.window.content()->settingsPage();
    size_t index = 0;
    for (auto _ : state) {
        model->setSettingsCategory(cycle[index++ % cycle.size()]);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        page->repaint();
    }
}

void BM_TabSwitchSameHeight(benchmark::State& state)
{
    switchTabs(state, { AppSettingsCategory::general, AppSettingsCategory::account });
}
BENCHMARK(BM_TabSwitchSameHeight)->Unit(benchmark::kMicrosecond);

void BM_TabSwitchThroughSubtitles(benchmark::State& state)
{
    switchTabs(state, { AppSettingsCategory::general, AppSettingsCategory::subtitles, AppSettingsCategory::account });
}
BENCHMARK(BM_TabSwitchThroughSubtitles)->Unit(benchmark::kMicrosecond);

} // namespace
