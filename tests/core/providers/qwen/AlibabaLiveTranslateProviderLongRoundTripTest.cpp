#include "support/core/OfferInRealTime.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/qwen/QwenProviderHarness.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

constexpr auto kSendFailed = u"阿里云音频发送失败";

} // namespace

// Live audio across a link of 1.3 s round trip (a far-away service, a satellite or congested mobile link):
// the upload keeps up with the audio, so no backlog is ever shown, the application's stop (8 s to drain)
// finds little waiting and sends it, and every byte reaches the service. A connection that carries at most
// a fixed amount per round trip falls behind here from the start: 3 to 5 s of audio wait after 20 s, and
// more as the session goes on, until the stop can no longer drain it. Runs about 30 s (a 20 s session, the
// link's handshakes and the stop).
TEST(AlibabaLiveTranslateProviderLongRoundTripTest, RealTimeAudioAcrossALongRoundTripEndsWithADrainedStop)
{
    constexpr int kSessionSeconds = 20;
    constexpr double kStopSeconds = 8.0;
    LongRoundTripLink link(1.3);
    if (!link.available())
        GTEST_SKIP() << "needs a network namespace with TUN devices to emulate a long round trip: "
                     << (kOwnNetwork ? "" : "no network namespace of its own: ")
                     << link.unavailableReason().toStdString();

    std::unique_ptr<LoopbackQwenServer> server;
    link.inServerNetwork([&] {
        LoopbackQwenServer::Options serverOptions;
        serverOptions.address = link.serverAddress();
        serverOptions.tls = LongRoundTripLink::serverTls();
        server = std::make_unique<LoopbackQwenServer>(serverOptions);
    });
    AlibabaLiveTranslateProvider::Options options = loopbackOptions(*server);
    options.extraCaCertificates = LongRoundTripLink::testCA();
    QwenRecorder recorder;
    auto provider = std::make_unique<AlibabaLiveTranslateProvider>(AlibabaLiveTranslateProvider::modelID.toString(),
        options);
    // TCP, TLS, the upgrade and the session update: five round trips and more.
    ASSERT_EQ(connectNow(*provider, qwenConfiguration(), recorder, 20000), std::nullopt);

    // A tenth of a second of audio each tenth of a second, as the capture delivers it.
    const qint64 total = qint64(kSessionSeconds) * 32000;
    const qint64 offered = offerInRealTime(total, pcmChunk(1600),
        [&](const QByteArray& chunk) { provider->sendAudio(chunk, std::nullopt, std::nullopt); },
        [&] { return !recorder.failures.isEmpty(); });
    ASSERT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
    ASSERT_EQ(offered, total);

    const double queuedAtStop = provider->queueSnapshot().pendingMs() / 1000.0;
    double mostQueued = 0;
    bool delayed = false;
    for (const AudioQueueSnapshot& snapshot : recorder.queueStatus) {
        mostQueued = std::max(mostQueued, snapshot.pendingMs() / 1000.0);
        delayed = delayed || snapshot.isDelayed();
    }
    auto stopped = startStop(*provider, kStopSeconds);
    ASSERT_TRUE(runUntil([&] { return stopped->finished; }, int(kStopSeconds * 1000) + 5000));
    // The finish follows the last audio: once it is there, so is everything sent before it.
    runUntil([&] {
        return server->check(
            [](const QwenConnectionRecord& record) { return record.finishCount > 0 || record.disconnected; });
    }, 10000);
    const QwenConnectionRecord record = server->connection();
    std::printf("[ figures  ] round trip %.1f s, %d s session: at most %.1f s of audio queued, %.1f s at stop; "
                "stop %s after %.1f s; %lld of %lld bytes arrived\n",
        link.roundTripSeconds(), kSessionSeconds, mostQueued, queuedAtStop,
        stopped->drained ? "drained" : "not drained", stopped->seconds, static_cast<long long>(record.audio.size()),
        static_cast<long long>(offered));
    std::fflush(stdout);

    // A delayed queue (2.5 s and more) is shown to the user as a backlog ("音频发送积压约 … 秒"): a link that
    // keeps up with the audio never shows one.
    EXPECT_FALSE(delayed) << "up to " << mostQueued << " s of audio waited to be sent";
    EXPECT_TRUE(stopped->drained) << queuedAtStop << " s of audio were still queued when the stop began";
    EXPECT_FALSE(recorder.failures.contains(QString::fromUtf16(kSendFailed)));
    EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
    EXPECT_EQ(record.finishCount, 1);
    EXPECT_EQ(record.audio.size(), offered) << "the service received " << record.audio.size() << " of " << offered
                                            << " bytes";
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join("; ").toStdString();
    provider.reset();
    server.reset();
}
