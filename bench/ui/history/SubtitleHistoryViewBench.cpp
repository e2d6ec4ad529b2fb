// The history window over a long archive. Targets: opened on 1,000 sessions until painted under
// 150 ms; one publication of a growing live session, shown and repainted, under 2 ms. Runs on the
// display in DISPLAY, or offscreen without one.
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "ui/history/SubtitleHistoryLineList.h"
#include "ui/history/SubtitleHistorySheet.h"
#include "ui/history/SubtitleHistoryView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QMainWindow>
#include <QPointer>
#include <QTemporaryDir>

namespace {

using namespace sonvela;

constexpr int archivedSessions = 1000;
constexpr int linesPerSession = 40;
constexpr double firstStart = 1790841600.0;
const QString owner = QStringLiteral("local");

void ensureApplication()
{
    if (QApplication::instance() == nullptr && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    test::ensureApplication<QApplication>();
}

// An archive of 1,000 finished sessions written once for the whole program.
const QString& archiveRoot()
{
    // The scratch directory and the root are function statics, so the 1,000 sessions are written
    // once, on the first call, and every benchmark then reads the same folder for the rest of the
    // program.
    static QTemporaryDir scratch;
    static const QString root = [] {
        const QString folder = scratch.filePath(QStringLiteral("SubtitleHistory"));
        const SubtitleSessionArchive archive(folder);
        for (int index = 0; index < archivedSessions; ++index) {
            // Sessions start one hour apart: for example, index 2 starts at firstStart + 7200.
            const double start = firstStart + index * 3600.0;
            SavedSubtitleSession session(QUuid::createUuid(), QStringLiteral("会话 %1").arg(index), start,
                QStringLiteral("英语"), QStringLiteral("中文"));
            for (int line = 0; line < linesPerSession; ++line)
                session.accept(QString::number(line), QStringLiteral("这是第 %1 句翻译好的字幕，内容长短适中。").arg(line), true, start + line * 2);
            session.finish(SavedSubtitleSession::Outcome::finished, start + linesPerSession * 2);
            archive.save(session, owner);
        }
        return folder;
    }();
    return root;
}

// A store that has read the archive, with a clock the benchmark sets.
struct LoadedLibrary {
    // The last session starts at firstStart + 999 × 3600, so this clock is 3600 s after that start
    // and well after its finish.
    double clock = firstStart + archivedSessions * 3600.0;
    std::unique_ptr<SubtitleHistoryLibrary> library;

    LoadedLibrary()
    {
        SubtitleHistoryLibrary::Options options;
        // The lambda captures `this`, so a LoadedLibrary must stay where it was built for as long
        // as the library can call `now`.
        options.now = [this] { return clock; };
        library = std::make_unique<SubtitleHistoryLibrary>(archiveRoot(), options);
        library->switchOwner(owner);
        // Waits up to 60 s for the library to finish loading; the callers then check that all
        // 1,000 sessions were read.
        test::runUntil([this] { return !library->loading(); }, 60000);
    }
};

// Notes the first paint of a widget.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        // Returning false lets the paint event reach the viewport, so watching does not change
        // what is drawn.
        return false;
    }
};

void BM_OpenOnThousandSessionsUntilPainted(benchmark::State& state)
{
    ensureApplication();
    LoadedLibrary loaded;
    if (loaded.library->sessions().size() != archivedSessions) {
        state.SkipWithError("archive not read");
        return;
    }
    QMainWindow parent;
    parent.resize(410, 300);
    parent.show();
    // The parent is shown and given 200 ms before any timing, so its own first paint is not
    // counted.
    test::runFor(200);
    std::vector<double> milliseconds;
    for (auto _ : state) {
        QElapsedTimer timer;
        // The timer starts before the sheet is constructed, so construction, presentation and both
        // first paints all fall within the figure.
        timer.start();
        QPointer<SubtitleHistorySheet> sheet = new SubtitleHistorySheet(loaded.library.get(), &parent);
        PaintWatch sessionsPainted;
        PaintWatch linesPainted;
        sheet->view()->sessionListView()->viewport()->installEventFilter(&sessionsPainted);
        sheet->view()->lineListView()->viewport()->installEventFilter(&linesPainted);
        sheet->present();
        // Ends once both viewports have painted, or after 5 s, so a paint that never comes cannot
        // hang the run.
        while (!(sessionsPainted.painted && linesPainted.painted) && timer.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        const double elapsed = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        // Manual time is given in seconds, so the milliseconds are divided by 1000: 42 ms becomes
        // 0.042.
        state.SetIterationTime(elapsed / 1000.0);
        milliseconds.push_back(elapsed);
        // The watchers are locals of this iteration, while the sheet can outlive it, so the
        // filters are removed before the watchers go out of scope.
        sheet->view()->sessionListView()->viewport()->removeEventFilter(&sessionsPainted);
        sheet->view()->lineListView()->viewport()->removeEventFilter(&linesPainted);
        sheet->close();
        // Closing the sheet and draining the loop keeps this sheet's leftover events out of the
        // next iteration's timing.
        test::drainEventLoop();
    }
    state.counters["median_ms"] = test::median(milliseconds);
}
BENCHMARK(BM_OpenOnThousandSessionsUntilPainted)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_PublishOfAGrowingLiveSession(benchmark::State& state)
{
    ensureApplication();
    LoadedLibrary loaded;
    SubtitleHistoryLibrary& library = *loaded.library;
    // The live session begins 10 s after the loaded clock, which is later than every archived
    // session.
    double at = loaded.clock + 10;
    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), at);
    // A live session already well under way.
    for (int line = 0; line < 300; ++line) {
        at += 0.6;
        // The clock follows each line's time, so the store's `now` agrees with the times it is
        // given.
        loaded.clock = at;
        library.accept(QStringLiteral("seed-%1").arg(line), QStringLiteral("已经收到的第 %1 句字幕").arg(line), true, at);
    }
    SubtitleHistoryView view(&library, [] {});
    view.show();
    test::runFor(200);
    // The 300 seeded lines must all be rows before timing starts; otherwise the view is not
    // showing the live session.
    if (view.lineList()->rowCount() != 300) {
        state.SkipWithError("live session not shown");
        return;
    }
    int line = 0;
    std::vector<double> microseconds;
    std::vector<double> publishedMicroseconds;
    std::vector<double> laidOutMicroseconds;
    for (auto _ : state) {
        at += 0.6; // after a quiet spell: the store publishes at once
        loaded.clock = at;
        QElapsedTimer timer;
        timer.start();
        // Every third line, such as 0, 3 or 6, passes false as the third argument; the other lines
        // pass true.
        library.accept(QStringLiteral("live-%1").arg(line), QStringLiteral("新到的一句字幕 %1，正在显示").arg(line), line % 3 != 0, at);
        // All three figures are read from the same timer, so each one includes the ones before it.
        publishedMicroseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        // Forces the list's layout now, so its cost lands in laid_out_us rather than in the later
        // event processing.
        view.lineListView()->doItemsLayout();
        laidOutMicroseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        // What the change made dirty is repainted, as the event loop would do next.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        microseconds.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e3);
        ++line;
    }
    state.counters["median_us"] = test::median(microseconds);
    // Of which: the store's publication with the window's update, then the lines laid out again.
    state.counters["published_us"] = test::median(publishedMicroseconds);
    state.counters["laid_out_us"] = test::median(laidOutMicroseconds);
    // Reports the list's row count after the last iteration.
    state.counters["lines"] = view.lineList()->rowCount();
}
BENCHMARK(BM_PublishOfAGrowingLiveSession)->Unit(benchmark::kMicrosecond)->Iterations(500);

// The same publication without a window: the store's own share of the figure above.
void BM_PublishWithoutWindow(benchmark::State& state)
{
    ensureApplication();
    LoadedLibrary loaded;
    SubtitleHistoryLibrary& library = *loaded.library;
    // As in the windowed benchmark, the live session starts 10 s after the loaded clock, and each
    // line comes 0.6 s after the one before.
    double at = loaded.clock + 10;
    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), at);
    int line = 0;
    for (auto _ : state) {
        at += 0.6;
        loaded.clock = at;
        // Every line passes true here, unlike the windowed benchmark's every third line.
        library.accept(QStringLiteral("live-%1").arg(line), QStringLiteral("新到的一句字幕 %1，正在显示").arg(line), true, at);
        ++line;
    }
}
BENCHMARK(BM_PublishWithoutWindow)->Unit(benchmark::kMicrosecond)->Iterations(500);

} // namespace
