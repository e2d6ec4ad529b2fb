// Which dead spells a Tencent session survives across an emulated round trip: two network namespaces joined
// by TUN devices through a relay that holds every packet half the round trip each way and can lose every
// packet both ways for a while (tests/support/network; needs root, and skips with the reason without), with
// the platform's limit on the unsent upload and its count of what the kernel holds installed as the
// application installs them. Each case is one session as the application runs it against the loopback
// Tencent service across a link of its own: the client the application makes (no option changed), 2 s of
// audio from before the connection, then 30 s of live audio in 100 ms packets as the capture delivers it,
// with the link dead for dead_ms, once 10 s into the live audio or (spells: 2) a second time 8 s after the
// first, on a line that otherwise loses nothing (loss_pattern 0) or 1 % of the packets the client sends at
// places picked by seed loss_pattern; then a stop with the application's 8 s. repeat only tells repetitions
// of one cell apart.
//
// The cases the filter selects run side by side, up to --side_by_side=N sessions at once (default 16, at
// most 32, the links one program may have), in waves until all have run, the repetitions of one cell in
// different waves as far as the selection allows (a wave's sessions meet their spells at the same moment,
// and their outcomes go together more often than not); then the benchmark reports each one. Reported:
// carried_s, how much live audio the session took before it failed (30 when it held); held, 1 when it ended
// without a failure; worst_second_s, the most audio that reached the service within any one second (the
// service ends a session that sends more than 3 s); peak_queue_s, the most audio accepted and not yet sent;
// drained, whether the stop sent everything; the failure's text is the label. A "[ figures  ]" line per
// session gives them too, with its wave and whether what the client counts as sent arrived, and a
// "[ summary  ]" line per cell at the end counts the sessions that held. The iteration time is the wave's.
// A wave takes about 35 s. Run a few programs side by side, a slice of the table each (every program has a
// network of its own), e.g.
//   bin/TencentDeadSpellSurvivalBench --benchmark_filter='round_trip_ms:200/dead_ms:(4000|4500|5000)/spells:1/loss_pattern:0/repeat:[0-3]/'
//   bin/TencentDeadSpellSurvivalBench --benchmark_filter='round_trip_ms:600/dead_ms:2500/spells:2/' --side_by_side=8
//   bin/TencentDeadSpellSurvivalBench --benchmark_filter='dead_ms:2500/spells:1/loss_pattern:[4-7]/'

#include "core/providers/tencent/TranslationClient.h"

#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/tencent/TencentClientHarness.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

constexpr int kLiveSeconds = 30;
constexpr qint64 kPreRollBytes = 64000;
constexpr qint64 kBytesPerSecond = 32000;
// When the link first goes dead, after the start of the live audio, and how long after that the second
// spell begins.
constexpr double kFirstSpellSeconds = 10.0;
constexpr double kSpellSpacingSeconds = 8.0;
constexpr double kStopLimitSeconds = 8.0;

// One row of the table: round trip, spell length, number of spells, loss pattern, repetition.
using Cell = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t>;

struct Result {
    bool ran = false;
    QString unavailable;
    QString outcome;
    bool held = false;
    // Live audio offered before the failure (all of it when it held or failed only in the stop), seconds.
    double carried = 0;
    bool failedInStop = false;
    double worstSecond = 0;
    double peakQueue = 0;
    QString stop;
    bool drained = false;
    qint64 sent = 0;
    qint64 arrived = 0;
    qint64 offered = 0;
    bool endOrCloseCame = false;
    QStringList violations;
    uint64_t lostPackets = 0;
    uint64_t deadLostPackets = 0;
    double waveSeconds = 0;
};

// The cells the filter picked (first pass), and what their sessions gave (after the waves).
bool g_collecting = true;
std::vector<Cell> g_selected;
std::map<Cell, Result> g_results;
int g_sideBySide = 16;

QString spellText(const Cell& cell)
{
    const double seconds = double(std::get<1>(cell)) / 1000.0;
    QString text = std::get<2>(cell) > 1 ? QStringLiteral("dead %1 s x%2, %3 s apart")
                                                .arg(seconds)
                                                .arg(std::get<2>(cell))
                                                .arg(kSpellSpacingSeconds)
                                          : QStringLiteral("dead %1 s").arg(seconds);
    if (std::get<3>(cell) > 0)
        text += QStringLiteral(", 1 % loss seed %1").arg(std::get<3>(cell));
    return text;
}

// One session of a wave: its own link, service and client.
struct Session {
    Cell cell;
    std::unique_ptr<LongRoundTripLink> link;
    std::unique_ptr<LoopbackTencentServer> server;
    std::unique_ptr<TranslationClient> client;
    TencentRecorder recorder;
    std::shared_ptr<StartOutcome> start;
    std::shared_ptr<StopOutcome> stopped;
    QString unavailable;
    qint64 offered = 0;
    double peakQueue = 0;
    bool failedInStop = false;

    bool running() const { return unavailable.isEmpty() && start && start->finished && !start->error; }
};

void runWave(const std::vector<Cell>& cells, int waveNumber)
{
    QElapsedTimer wave;
    wave.start();
    std::vector<std::unique_ptr<Session>> sessions;
    for (const Cell& cell : cells) {
        auto s = std::make_unique<Session>();
        s->cell = cell;
        LongRoundTripLink::Loss loss;
        if (std::get<3>(cell) > 0) {
            loss.fraction = 0.01;
            loss.seed = static_cast<uint32_t>(std::get<3>(cell));
        }
        s->link = std::make_unique<LongRoundTripLink>(double(std::get<0>(cell)) / 1000.0, loss);
        if (!s->link->available()) {
            s->unavailable = QStringLiteral("needs a network namespace with TUN devices: ")
                + (kOwnNetwork ? QString() : QStringLiteral("no network namespace of its own: "))
                + s->link->unavailableReason();
        } else {
            s->link->inServerNetwork([&] {
                LoopbackTencentServer::Options serverOptions;
                serverOptions.secure = true;
                serverOptions.address = s->link->serverAddress();
                serverOptions.tls = LongRoundTripLink::serverTls();
                s->server = std::make_unique<LoopbackTencentServer>(serverOptions);
            });
            s->client = std::make_unique<TranslationClient>(loopbackOptions(*s->server));
        }
        sessions.push_back(std::move(s));
    }
    for (auto& s : sessions) {
        if (s->unavailable.isEmpty())
            s->start = startClient(*s->client, s->recorder);
    }
    runUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(),
            [](const auto& s) { return !s->start || s->start->finished; });
    }, 20000);
    for (auto& s : sessions) {
        if (!s->unavailable.isEmpty())
            continue;
        if (!s->start->finished)
            s->unavailable = QStringLiteral("the session across the link did not start within 20 s");
        else if (s->start->error)
            s->unavailable = QStringLiteral("the session across the link did not start: ") + *s->start->error;
    }

    // Live audio a tenth of a second at a time, as the capture delivers it, to every session at once.
    const QByteArray chunk = patternPCM(3200, 1);
    const qint64 live = qint64(kLiveSeconds) * kBytesPerSecond;
    for (auto& s : sessions) {
        if (!s->running())
            continue;
        s->client->appendInitialAudio(patternPCM(kPreRollBytes));
        for (int64_t spell = 0; spell < std::get<2>(s->cell); ++spell)
            s->link->goDead(kFirstSpellSeconds + double(spell) * kSpellSpacingSeconds,
                double(std::get<1>(s->cell)) / 1000.0);
        s->peakQueue = s->client->queueSnapshot().pendingMs() / 1000.0;
    }
    QElapsedTimer clock;
    clock.start();
    runUntil([&] {
        const qint64 due = std::min(live, clock.elapsed() * kBytesPerSecond / 1000);
        for (auto& s : sessions) {
            if (!s->running())
                continue;
            while (s->offered + chunk.size() <= due && s->recorder.failures.isEmpty()) {
                s->client->appendAudio(chunk, std::nullopt, std::nullopt);
                s->offered += chunk.size();
                s->peakQueue = std::max(s->peakQueue, s->client->queueSnapshot().pendingMs() / 1000.0);
            }
        }
        return due >= live;
    }, kLiveSeconds * 1000 + 5000);

    for (auto& s : sessions) {
        if (s->running() && s->recorder.failures.isEmpty())
            s->stopped = startStop(*s->client, kStopLimitSeconds);
    }
    runUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(),
            [](const auto& s) { return !s->stopped || s->stopped->finished; });
    }, int(kStopLimitSeconds * 1000) + 5000);
    for (auto& s : sessions) {
        if (s->stopped && !s->recorder.failures.isEmpty())
            s->failedInStop = true;
    }
    // The end request follows the last frame, and a failed session closes: either way every frame the
    // kernel took is there once the service has seen the one or the other.
    runUntil([&] {
        return std::all_of(sessions.begin(), sessions.end(), [](const auto& s) {
            return !s->running()
                || s->server->check(
                    [](const TencentConnectionRecord& record) { return record.endReceived || record.disconnected; });
        });
    }, 15000);

    const double waveSeconds = double(wave.nsecsElapsed()) / 1e9;
    for (auto& s : sessions) {
        Result r;
        r.ran = true;
        r.waveSeconds = waveSeconds;
        r.unavailable = s->unavailable;
        if (s->running()) {
            const TencentConnectionRecord record = s->server->connection();
            r.held = s->recorder.failures.isEmpty();
            r.outcome = r.held ? QStringLiteral("held") : s->recorder.failures.join(QStringLiteral("; "));
            r.offered = s->offered;
            r.carried = double(s->offered) / double(kBytesPerSecond);
            r.failedInStop = s->failedInStop;
            r.worstSecond = record.mostAudioWithinOneSecond();
            r.peakQueue = s->peakQueue;
            r.stop = !s->stopped ? QStringLiteral("not reached")
                : !s->stopped->finished ? QStringLiteral("not finished")
                : s->stopped->drained   ? QStringLiteral("drained")
                                        : QStringLiteral("not drained");
            r.drained = s->stopped && s->stopped->finished && s->stopped->drained;
            r.sent = s->client->queueSnapshot().sentBytes;
            r.arrived = record.audio.size();
            r.endOrCloseCame = record.endReceived || record.closeCode.has_value();
            r.violations = record.violations;
            r.lostPackets = s->link->relay()->droppedPackets();
            r.deadLostPackets = s->link->relay()->deadDroppedPackets();
            std::printf("[ figures  ] round trip %.2f s, %s, repeat %lld, wave %d, %s: %s; carried %.1f s of live "
                        "audio%s, worst second %.2f s of audio, peak queue %.1f s, stop %s; %lld bytes sent, %lld "
                        "arrived (%lld offered)%s; %llu packets lost to the line, %llu to the spells%s%s\n",
                double(std::get<0>(s->cell)) / 1000.0, qPrintable(spellText(s->cell)),
                static_cast<long long>(std::get<4>(s->cell)), waveNumber, qPrintable(PrivateNetwork::congestionControl()),
                r.outcome.toUtf8().constData(), r.carried, r.failedInStop ? " (failed in the stop)" : "",
                r.worstSecond, r.peakQueue, qPrintable(r.stop), static_cast<long long>(r.sent),
                static_cast<long long>(r.arrived), static_cast<long long>(kPreRollBytes + r.offered),
                r.endOrCloseCame ? "" : " (no end request or close frame came)",
                static_cast<unsigned long long>(r.lostPackets), static_cast<unsigned long long>(r.deadLostPackets),
                r.violations.isEmpty() ? "" : "; violations: ",
                r.violations.join(QStringLiteral("; ")).toUtf8().constData());
        } else {
            std::printf("[ figures  ] round trip %.2f s, %s, repeat %lld, wave %d: %s\n",
                double(std::get<0>(s->cell)) / 1000.0, qPrintable(spellText(s->cell)),
                static_cast<long long>(std::get<4>(s->cell)), waveNumber, qPrintable(r.unavailable));
        }
        std::fflush(stdout);
        g_results[s->cell] = r;
    }
    for (auto& s : sessions) {
        s->client.reset();
        s->server.reset();
        s->link.reset();
    }
    drainEventLoop();
}

void BM_TencentDeadSpellSurvival(benchmark::State& state)
{
    const Cell cell { state.range(0), state.range(1), state.range(2), state.range(3), state.range(4) };
    if (g_collecting) {
        if (std::find(g_selected.begin(), g_selected.end(), cell) == g_selected.end())
            g_selected.push_back(cell);
        for (auto _ : state)
            state.SetIterationTime(1e-9);
        return;
    }
    const auto found = g_results.find(cell);
    if (found == g_results.end() || !found->second.ran || !found->second.unavailable.isEmpty()) {
        const std::string reason = found == g_results.end() ? std::string("the session did not run")
                                                            : found->second.unavailable.toStdString();
        state.SkipWithError(reason.c_str());
        for (auto _ : state) { }
        return;
    }
    const Result& r = found->second;
    for (auto _ : state)
        state.SetIterationTime(r.waveSeconds);
    state.counters["carried_s"] = r.carried;
    state.counters["held"] = r.held ? 1 : 0;
    state.counters["worst_second_s"] = r.worstSecond;
    state.counters["peak_queue_s"] = r.peakQueue;
    state.counters["drained"] = r.drained ? 1 : 0;
    state.SetLabel(r.outcome.toStdString());
}

// A line per cell: how many of its sessions held, the worst second seen, where the failed ones stopped, and
// anything beside the queue's overload that went wrong.
void printSummary()
{
    std::map<std::tuple<int64_t, int64_t, int64_t, bool>, std::vector<const std::pair<const Cell, Result>*>> cells;
    for (const auto& entry : g_results) {
        if (!entry.second.unavailable.isEmpty())
            continue;
        const Cell& c = entry.first;
        cells[{ std::get<0>(c), std::get<1>(c), std::get<2>(c), std::get<3>(c) > 0 }].push_back(&entry);
    }
    const QString overload = TranslationClient::queueOverloadedMessage.toString();
    for (const auto& [key, entries] : cells) {
        int held = 0;
        double worst = 0;
        QStringList failedAt;
        QStringList other;
        for (const auto* entry : entries) {
            const Result& r = entry->second;
            held += r.held ? 1 : 0;
            worst = std::max(worst, r.worstSecond);
            const QString which = QStringLiteral("repeat %1 seed %2")
                                      .arg(std::get<4>(entry->first))
                                      .arg(std::get<3>(entry->first));
            if (!r.held)
                failedAt << QStringLiteral("%1%2").arg(r.carried, 0, 'f', 1).arg(r.failedInStop ? "+stop" : "");
            if (!r.held && r.outcome != overload)
                other << which + QStringLiteral(": ") + r.outcome;
            if (r.worstSecond > 2.8)
                other << which + QStringLiteral(": worst second %1 s").arg(r.worstSecond, 0, 'f', 2);
            if (!r.violations.isEmpty())
                other << which + QStringLiteral(": ") + r.violations.join(QStringLiteral("; "));
            if (r.endOrCloseCame && r.arrived != r.sent)
                other << which + QStringLiteral(": %1 bytes sent, %2 arrived").arg(r.sent).arg(r.arrived);
            if (r.held && (!r.drained || r.arrived != kPreRollBytes + r.offered))
                other << which + QStringLiteral(": held but stop %1, %2 of %3 bytes arrived")
                                     .arg(r.stop)
                                     .arg(r.arrived)
                                     .arg(kPreRollBytes + r.offered);
        }
        const Cell shown { std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key) ? 1 : 0, 0 };
        QString spell = spellText(shown);
        if (std::get<3>(key))
            spell = spell.section(QStringLiteral(" seed"), 0, 0);
        std::printf("[ summary  ] round trip %.2f s, %s: held %d/%zu, worst second %.2f s%s%s%s%s\n",
            double(std::get<0>(key)) / 1000.0, qPrintable(spell), held, entries.size(), worst,
            failedAt.isEmpty() ? "" : ", failed after ", qPrintable(failedAt.join(QStringLiteral(", "))),
            other.isEmpty() ? "" : "; other: ", other.join(QStringLiteral(" | ")).toUtf8().constData());
    }
    std::fflush(stdout);
}

// Orders the selected sessions so that the repetitions of one cell (its repeats, or its seeds on a lossy
// line) fall into different waves as far as the table allows: the sessions of a wave start together and
// meet their spells at the same moment, and what their kernels do around a spell is alike, so outcomes
// within one wave are not independent of each other.
void spreadRepetitions()
{
    std::map<std::tuple<int64_t, int64_t, int64_t, bool>, std::vector<Cell>> byCell;
    std::vector<std::tuple<int64_t, int64_t, int64_t, bool>> order;
    for (const Cell& cell : g_selected) {
        const auto key
            = std::make_tuple(std::get<0>(cell), std::get<1>(cell), std::get<2>(cell), std::get<3>(cell) > 0);
        if (byCell.find(key) == byCell.end())
            order.push_back(key);
        byCell[key].push_back(cell);
    }
    std::vector<Cell> spread;
    for (size_t round = 0; spread.size() < g_selected.size(); ++round) {
        for (const auto& key : order) {
            if (round < byCell[key].size())
                spread.push_back(byCell[key][round]);
        }
    }
    g_selected = std::move(spread);
}

// Takes every report and shows none: the first pass only learns which cases the filter selects.
class SilentReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>&) override { }
};

} // namespace

// Round trips of 0.05 to 0.6 s; one spell of 1.5 to 6 s, two of 2 or 2.5 s, and one of 2 or 2.5 s on a line
// that also loses 1 % (the seed is the repetition there); up to twelve repetitions of a cell.
BENCHMARK(BM_TencentDeadSpellSurvival)
    ->ArgNames({ "round_trip_ms", "dead_ms", "spells", "loss_pattern", "repeat" })
    ->ArgsProduct({ { 50, 100, 200, 300, 450, 600 }, { 1500, 2000, 2500, 3000, 3500, 4000, 4500, 5000, 6000 },
        { 1 }, { 0 }, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } })
    ->ArgsProduct({ { 50, 100, 200, 300, 450, 600 }, { 2000, 2500 }, { 2 }, { 0 },
        { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 } })
    ->ArgsProduct({ { 50, 100, 200, 300, 450, 600 }, { 2000, 2500 }, { 1 }, { 4, 5, 6, 7, 8, 9, 10, 11 }, { 0 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    // --side_by_side=N is this program's own; the rest goes to the benchmark library.
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        constexpr const char* kSideBySide = "--side_by_side=";
        if (i > 0 && std::strncmp(argv[i], kSideBySide, std::strlen(kSideBySide)) == 0)
            g_sideBySide
                = std::clamp(std::atoi(argv[i] + std::strlen(kSideBySide)), 1, LongRoundTripLink::kMaximumLinks);
        else
            arguments.push_back(argv[i]);
    }
    int count = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    ensureApplication();

    SilentReporter silent;
    benchmark::RunSpecifiedBenchmarks(&silent);
    g_collecting = false;
    spreadRepetitions();
    for (size_t first = 0; first < g_selected.size(); first += size_t(g_sideBySide)) {
        const size_t last = std::min(g_selected.size(), first + size_t(g_sideBySide));
        const int wave = int(first / size_t(g_sideBySide)) + 1;
        std::printf("[ wave     ] %d: sessions %zu to %zu of %zu, side by side\n", wave, first + 1, last,
            g_selected.size());
        std::fflush(stdout);
        runWave(std::vector<Cell>(g_selected.begin() + qsizetype(first), g_selected.begin() + qsizetype(last)), wave);
    }
    benchmark::RunSpecifiedBenchmarks();
    printSummary();
    benchmark::Shutdown();
    return 0;
}
