// Long Tencent sessions across an emulated long round trip: two network namespaces joined by TUN devices
// through a relay that holds every packet half the round trip each way (tests/support/network; needs root,
// and skips with the reason without), with the platform's limit on the unsent upload and its count of what
// the kernel holds installed as the application installs them. Each case is one session as the application
// runs it against the loopback Tencent service across the link: 2 s of audio from before the connection,
// then 150 s of live audio in 100 ms packets as the capture delivers it, then a stop with the application's
// 8 s, for one in-flight limit (the most of the upload the kernel may hold before the next frame goes),
// round trip, loss pattern (0: none; n: 1 % of the packets the client sends, at places picked by seed n) and
// dead spell (dead_ms: every packet both ways lost for that long, 10 s into the live audio; 0: none).
// Reported: carried_s, how much live audio the session took before it failed (150 when it held);
// worst_second_s, the most audio that reached the service within any one second (the service ends a session
// that sends more than 3 s); peak_queue_s, the most audio accepted and not yet sent; drained, whether the
// stop sent everything; the failure's text is the label. A "[ figures  ]" line gives them too, with the
// packets lost and the connection's congestion control. The iteration time is the session's.
// A case takes nearly three minutes, all 66 over three hours one after the other: run them side by side, one
// process each (every process has a network of its own), e.g.
//   bin/TencentLongRoundTripSessionBench --benchmark_filter='limit_bytes:64000/round_trip_ms:1200/loss_pattern:2/'
//   bin/TencentLongRoundTripSessionBench --benchmark_filter='round_trip_ms:600/loss_pattern:0/dead_ms:2500/'

#include "core/providers/tencent/TranslationClient.h"

#include "support/core/BenchmarkApplication.h"
#include "support/core/EventLoop.h"
#include "support/core/OfferInRealTime.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/tencent/TencentClientHarness.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

constexpr int kLiveSeconds = 150;
constexpr qint64 kPreRollBytes = 64000;
// When the link goes dead, after the start of the live audio.
constexpr double kDeadSpellStartSeconds = 10.0;

void BM_TencentSessionAcrossRoundTrip(benchmark::State& state)
{
    ensureApplication();
    const qint64 limit = state.range(0);
    const double roundTrip = static_cast<double>(state.range(1)) / 1000.0;
    const auto pattern = static_cast<uint32_t>(state.range(2));
    const double deadSeconds = static_cast<double>(state.range(3)) / 1000.0;
    LongRoundTripLink::Loss loss;
    if (pattern > 0) {
        loss.fraction = 0.01;
        loss.seed = pattern;
    }
    LongRoundTripLink link(roundTrip, loss);
    if (!link.available()) {
        const QString reason = QStringLiteral("needs a network namespace with TUN devices: ") + link.unavailableReason();
        state.SkipWithError(reason.toStdString().c_str());
        for (auto _ : state) { }
        return;
    }
    Q_UNUSED(kOwnNetwork);

    std::unique_ptr<LoopbackTencentServer> server;
    link.inServerNetwork([&] {
        LoopbackTencentServer::Options serverOptions;
        serverOptions.secure = true;
        serverOptions.address = link.serverAddress();
        serverOptions.tls = LongRoundTripLink::serverTls();
        server = std::make_unique<LoopbackTencentServer>(serverOptions);
    });

    double carried = 0;
    double peakQueue = 0;
    bool drained = false;
    QString outcome = QStringLiteral("held");
    for (auto _ : state) {
        QElapsedTimer session;
        session.start();
        TencentRecorder recorder;
        TranslationClient::Options options = loopbackOptions(*server);
        options.maximumOutstandingBytes = limit;
        auto client = std::make_unique<TranslationClient>(options);
        if (startNow(*client, recorder, false, 20000) != std::nullopt) {
            state.SkipWithError("the session across the link did not start");
            break;
        }
        client->appendInitialAudio(patternPCM(kPreRollBytes));
        if (deadSeconds > 0)
            link.goDead(kDeadSpellStartSeconds, deadSeconds);
        auto noteQueue = [&] { peakQueue = std::max(peakQueue, client->queueSnapshot().pendingMs() / 1000.0); };
        noteQueue();
        const qint64 live = qint64(kLiveSeconds) * 32000;
        const qint64 offered = offerInRealTime(live, patternPCM(3200, 1),
            [&](const QByteArray& chunk) {
                client->appendAudio(chunk, std::nullopt, std::nullopt);
                noteQueue();
            },
            [&] { return !recorder.failures.isEmpty(); });
        carried = static_cast<double>(offered) / 32000.0;

        auto stopped = startStop(*client, 8.0);
        runUntil([&] { return stopped->finished; }, 13000);
        drained = stopped->finished && stopped->drained;
        runUntil([&] {
            return server->check(
                [](const TencentConnectionRecord& record) { return record.endReceived || record.disconnected; });
        }, 10000);
        if (!recorder.failures.isEmpty())
            outcome = recorder.failures.join(QStringLiteral("; "));
        state.SetIterationTime(double(session.nsecsElapsed()) / 1e9);
        client.reset();
    }
    const double worstSecond = server->connection().mostAudioWithinOneSecond();
    std::printf("[ figures  ] limit %lld bytes, round trip %.2f s, loss pattern %u (%llu of the client's packets "
                "lost), dead %.1f s, %s: carried %.1f s, worst second %.2f s of audio, peak queue %.1f s, %s; %s\n",
        static_cast<long long>(limit), roundTrip, pattern, static_cast<unsigned long long>(link.relay()->droppedPackets()),
        deadSeconds,
        qPrintable(PrivateNetwork::congestionControl()), carried, worstSecond, peakQueue, drained ? "drained" : "not drained",
        outcome.toUtf8().constData());
    std::fflush(stdout);
    state.counters["carried_s"] = carried;
    state.counters["worst_second_s"] = worstSecond;
    state.counters["peak_queue_s"] = peakQueue;
    state.counters["drained"] = drained ? 1 : 0;
    state.SetLabel(outcome.toStdString());
    drainEventLoop();
    server.reset();
}

} // namespace

// The reach across long round trips, and the dead spells a session survives across shorter ones.
BENCHMARK(BM_TencentSessionAcrossRoundTrip)
    ->ArgNames({ "limit_bytes", "round_trip_ms", "loss_pattern", "dead_ms" })
    ->ArgsProduct({ { 48000, 64000, 80000 }, { 1000, 1200, 1400 }, { 0, 1, 2, 3 }, { 0 } })
    ->ArgsProduct({ { 64000 }, { 1000, 1200, 1400 }, { 4, 5, 6, 7, 8, 9 }, { 0 } })
    ->ArgsProduct({ { 64000 }, { 50, 100, 300, 600 }, { 0 }, { 1500, 2500, 4000 } })
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
