// A three-hour session (4,000 lines of mixed Chinese and Latin text): the worker's cost of one save
// (encoding plus the atomic write with its flush to disk), and the main thread's cost of one line taken
// into the live session, with the list rebuilt every half second and a save handed over every half second.
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleSessionFile.h"
#include "support/core/FsyncRecorder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

namespace {

using namespace sonvela;

constexpr double kStart = 1790960400.0;
constexpr int kLines = 4000;
// Three hours of speech in 4,000 lines: one line about every 2.7 s.
constexpr double kLineSpacing = 2.7;

void ensureCoreApplication()
{
    if (QCoreApplication::instance() != nullptr)
        return;
    static int argc = 1;
    static char name[] = "SubtitleHistoryBench";
    static char* argv[] = { name, nullptr };
    new QCoreApplication(argc, argv); // lives for the whole program
}

QString lineText(int index)
{
    static const QStringList texts = {
        QStringLiteral("今天我们来讨论一下实时字幕的排版性能，以及它在长时间会话中的表现。"),
        QStringLiteral("The speaker continues with a longer explanation of the pipeline and its latency."),
        QStringLiteral("在中文句子中间，而且数字 2025 和 Qt 6.4 也会出现 / 斜杠也一样。"),
    };
    return texts[index % texts.size()];
}

QString lineID(int index)
{
    return QStringLiteral("0F3C2B9E-5D41-4C7A-9E2B-7A1D3C5E8F20:%1").arg(index);
}

SavedSubtitleSession threeHourSession()
{
    SavedSubtitleSession session(QUuid::createUuid(), QStringLiteral("10月02日 17:00"), kStart,
        QStringLiteral("自动识别"), QStringLiteral("中文"));
    for (int index = 0; index < kLines; ++index)
        session.accept(lineID(index), lineText(index), true, kStart + index * kLineSpacing);
    return session;
}

void BM_EncodeThreeHourSession(benchmark::State& state)
{
    const SavedSubtitleSession session = threeHourSession();
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray encoded = SubtitleSessionFile::encode(session);
        bytes = encoded.size();
        benchmark::DoNotOptimize(encoded.constData());
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeThreeHourSession)->Unit(benchmark::kMillisecond);

void BM_SaveThreeHourSession(benchmark::State& state)
{
    QTemporaryDir scratch;
    const SubtitleSessionArchive archive(scratch.filePath(QStringLiteral("SubtitleHistory")));
    const SavedSubtitleSession session = threeHourSession();
    for (auto _ : state)
        archive.save(session, QStringLiteral("local"));
}
BENCHMARK(BM_SaveThreeHourSession)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AcceptLineIntoThreeHourSession(benchmark::State& state)
{
    ensureCoreApplication();
    QTemporaryDir scratch;
    double clock = kStart;
    SubtitleHistoryLibrary::Options options;
    options.now = [&clock] { return clock; };
    // Saves are handed over below at the pace of the production delay, without real-time waits.
    options.saveDelaySeconds = 24 * 3600;
    SubtitleHistoryLibrary library(scratch.filePath(QStringLiteral("SubtitleHistory")), options);
    library.switchOwner(QStringLiteral("local"));
    QElapsedTimer waited;
    waited.start();
    while (library.loading() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    library.begin(QStringLiteral("自动识别"), QStringLiteral("中文"), kStart);
    for (int index = 0; index < kLines; ++index)
        library.accept(lineID(index), lineText(index), true, kStart + index * kLineSpacing);
    clock = kStart + kLines * kLineSpacing;

    // Each sentence arrives as two drafts and a final text, 0.3 s apart.
    int64_t arrival = 0;
    double lastHandOver = clock;
    for (auto _ : state) {
        clock += 0.3;
        const int sentence = kLines + static_cast<int>(arrival / 3);
        const int stage = static_cast<int>(arrival % 3);
        const QString text = lineText(sentence).left(12 + stage * 12);
        library.accept(lineID(sentence), text, stage == 2, clock);
        ++arrival;
        if (clock - lastHandOver >= SubtitleHistoryLibrary::saveDelaySeconds) {
            state.PauseTiming();
            lastHandOver = clock;
            QCoro::waitFor(library.flush());
            state.ResumeTiming();
        }
    }
    library.finish(SavedSubtitleSession::Outcome::finished, clock);
    QCoro::waitFor(library.flush());
}
// Bytes this process has handed to write calls so far (/proc/self/io "wchar").
double bytesWritten()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : io.read(4096).split('\n')) {
        if (line.startsWith("wchar:"))
            return line.mid(6).trimmed().toDouble();
    }
    return 0;
}

// For the record: what the history store writes to disk over a whole three-hour session of 4,000 lines,
// each arriving as two drafts and a final text 0.3 s apart, with the saves handed over at the production
// pace (every half second that brought a change). Whole-file saves decide it; nothing here is a target.
void BM_ThreeHourSessionDiskWrites(benchmark::State& state)
{
    ensureCoreApplication();
    for (auto _ : state) {
        QTemporaryDir scratch;
        double clock = kStart;
        SubtitleHistoryLibrary::Options options;
        options.now = [&clock] { return clock; };
        options.saveDelaySeconds = 24 * 3600; // handed over below, in simulated time
        SubtitleHistoryLibrary library(scratch.filePath(QStringLiteral("SubtitleHistory")), options);
        library.switchOwner(QStringLiteral("local"));
        QElapsedTimer waited;
        waited.start();
        while (library.loading() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        const qsizetype fsyncsBefore = test::syncedPaths().size();
        const double bytesBefore = bytesWritten();
        int saves = 0;
        library.begin(QStringLiteral("自动识别"), QStringLiteral("中文"), clock);
        double lastHandOver = clock;
        for (int line = 0; line < kLines; ++line) {
            const double lineStart = kStart + line * kLineSpacing;
            for (int stage = 0; stage < 3; ++stage) {
                clock = lineStart + stage * 0.3;
                library.accept(lineID(line), lineText(line).left(stage == 2 ? 1000 : 12 + stage * 12), stage == 2, clock);
                if (clock - lastHandOver >= SubtitleHistoryLibrary::saveDelaySeconds) {
                    lastHandOver = clock;
                    QCoro::waitFor(library.flush());
                    ++saves;
                }
            }
        }
        clock += kLineSpacing;
        library.finish(SavedSubtitleSession::Outcome::finished, clock);
        QCoro::waitFor(library.flush());
        ++saves;
        state.counters["history_bytes_written"] = bytesWritten() - bytesBefore;
        state.counters["history_fsyncs"] = double(test::syncedPaths().size() - fsyncsBefore);
        state.counters["history_saves"] = saves;
    }
}
BENCHMARK(BM_ThreeHourSessionDiskWrites)->Unit(benchmark::kSecond)->Iterations(1);

// 3,000 arrivals add 1,000 lines: the live session stays between 4,000 and 5,000 lines.
BENCHMARK(BM_AcceptLineIntoThreeHourSession)->Unit(benchmark::kMicrosecond)->Iterations(3000);

} // namespace
