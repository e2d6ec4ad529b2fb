#include "support/core/OfferInRealTime.h"
#include "support/network/LongRoundTripLink.h"
#include "support/network/PrivateNetwork.h"
#include "support/tencent/TencentClientHarness.h"

#include "core/providers/tencent/TranslationClient.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Before main, while the program has one thread: every later thread and socket is in its own network.
const bool kOwnNetwork = PrivateNetwork::enterBeforeMain();

} // namespace

// The service ends a session that sends more than 3 s of audio within any one second (error 4000). Across
// a link of 1.2 s round trip the paced frames must still reach it paced, also where the link loses a
// packet now and then: the service's TCP hands over nothing behind a lost segment until its retransmission
// arrives, a round trip or more later, and then all of it at once, so what the connection has sent but the
// service has not read stays below a few seconds of audio. Yet the upload must keep up: each loss holds it
// back for a round trip or two while the audio goes on, and what waited meanwhile has to go out in the round
// trips after, or the waiting frames pile up until the session stops overloaded, which a long session shows
// and a short one does not. A session as the application starts one (2 s of audio from before the
// connection, then live audio), stopped with the application's 8 s: without loss 15 s, with one packet in a
// hundred lost at random 90 s; every frame arrives, never more than 3 s of audio within a second. Runs about
// two minutes (two sessions).
TEST(TranslationClientLongRoundTripTest, PacedFramesArrivePacedAcrossALongRoundTrip)
{
    const struct {
        const char* name;
        LongRoundTripLink::Loss loss;
        int liveSeconds;
    } cases[] = {
        { "no loss", {}, 15 },
        { "one packet in a hundred lost at random", { .fraction = 0.01, .seed = 2 }, 90 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LongRoundTripLink link(1.2, c.loss);
        if (!link.available())
            GTEST_SKIP() << "needs a network namespace with TUN devices to emulate a long round trip: "
                         << (kOwnNetwork ? "" : "no network namespace of its own: ")
                         << link.unavailableReason().toStdString();

        std::unique_ptr<LoopbackTencentServer> server;
        link.inServerNetwork([&] {
            LoopbackTencentServer::Options serverOptions;
            serverOptions.secure = true;
            serverOptions.address = link.serverAddress();
            serverOptions.tls = LongRoundTripLink::serverTls();
            server = std::make_unique<LoopbackTencentServer>(serverOptions);
        });
        TencentRecorder recorder;
        auto client = std::make_unique<TranslationClient>(loopbackOptions(*server));
        ASSERT_EQ(startNow(*client, recorder, false, 20000), std::nullopt);

        const qint64 preRoll = 64000;
        client->appendInitialAudio(patternPCM(preRoll));
        // Then a tenth of a second of audio each tenth of a second, as the capture delivers it.
        const qint64 live = qint64(c.liveSeconds) * 32000;
        const qint64 offered = offerInRealTime(live, patternPCM(3200, 1),
            [&](const QByteArray& chunk) { client->appendAudio(chunk, std::nullopt, std::nullopt); },
            [&] { return !recorder.failures.isEmpty(); });
        ASSERT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
        ASSERT_EQ(offered, live);

        auto stopped = startStop(*client, 8.0);
        ASSERT_TRUE(runUntil([&] { return stopped->finished; }, 13000));
        // The end request follows the last frame: once it is there, so is every frame.
        runUntil([&] {
            return server->check(
                [](const TencentConnectionRecord& record) { return record.endReceived || record.disconnected; });
        }, 10000);
        const TencentConnectionRecord record = server->connection();
        const double most = record.mostAudioWithinOneSecond();
        std::printf("[ figures  ] round trip %.1f s, %s: at most %.2f s of audio arrived within one second; "
                    "stop %s; %lld of %lld bytes arrived\n",
            link.roundTripSeconds(), c.name, most, stopped->drained ? "drained" : "not drained",
            static_cast<long long>(record.audio.size()), static_cast<long long>(preRoll + offered));
        std::fflush(stdout);

        EXPECT_LE(most, 3.0);
        EXPECT_TRUE(stopped->drained);
        EXPECT_TRUE(record.endReceived);
        EXPECT_EQ(record.audio.size(), preRoll + offered);
        EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
        EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join("; ").toStdString();
        client.reset();
        server.reset();
    }
}
