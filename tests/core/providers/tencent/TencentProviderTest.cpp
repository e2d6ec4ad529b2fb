/*
 * Drives TencentProvider against a loopback Tencent server, or against a peer that never reads.
 * The tests cover refused configurations, audio sent before the handshake, a whole translation
 * with its events in order, and giving up a socket whose close frame cannot leave. connect and
 * stop run as unawaited coroutines that write into shared outcome objects. The tests then pump the
 * event loop with runUntil or runFor until those outcomes report finished. Each test builds its
 * own server (or peer), provider and recorder.
 */
#include "support/tencent/TencentClientHarness.h"
#include "support/websocket/NonReadingWebSocketPeer.h"

#include "core/base/Uptime.h"
#include "core/net/WebSocketRelease.h"
#include "core/providers/tencent/TencentProvider.h"
#include "core/session/RealtimeProviderError.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Routes every provider callback into one recorder. The tests then read its sequence, failures,
// latency reports and foreign report count.
struct ProviderReports {
    TencentRecorder recorder;

    RealtimeProviderCallbacks callbacks() { return recorder.callbacks(true); }
};

// Shared by a connect coroutine and the test that polls it. error stays empty when connect
// succeeded.
struct ConnectOutcome {
    bool finished = false;
    std::optional<QString> error;
};

// Both error kinds become text. A RealtimeProviderError gets the "provider error: " prefix and a
// TranslationFailure keeps its bare message, which is why the expected texts differ in prefix.
// outcome is shared so it outlives the caller's frame.
QCoro::Task<void> runConnect(TencentProvider* provider, RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks, std::shared_ptr<ConnectOutcome> outcome)
{
    try {
        co_await provider->connect(std::move(configuration), std::move(callbacks));
    } catch (const RealtimeProviderError& error) {
        outcome->error = QStringLiteral("provider error: ") + error.message();
    } catch (const TranslationFailure& failure) {
        outcome->error = failure.message();
    }
    outcome->finished = true;
}

std::shared_ptr<ConnectOutcome> startConnect(TencentProvider& provider, RealtimeProviderConfiguration configuration,
    ProviderReports& reports)
{
    auto outcome = std::make_shared<ConnectOutcome>();
    // The task is not awaited. The test learns of its end only through outcome->finished, so it
    // must run the event loop.
    runConnect(&provider, std::move(configuration), reports.callbacks(), outcome);
    return outcome;
}

std::optional<QString> connectNow(TencentProvider& provider, RealtimeProviderConfiguration configuration,
    ProviderReports& reports)
{
    auto outcome = startConnect(provider, std::move(configuration), reports);
    // Returns a fixed text when the loop gives up waiting, nullopt on success, or the connect
    // error.
    if (!runUntil([&] { return outcome->finished; }))
        return QStringLiteral("connect did not finish");
    return outcome->error;
}

// drained is whatever stop reports; limit bounds how long stop may wait.
QCoro::Task<void> runStop(TencentProvider* provider, std::shared_ptr<StopOutcome> outcome,
    std::optional<double> limit = std::nullopt)
{
    outcome->drained = co_await provider->stop(limit);
    outcome->finished = true;
}

// Gives a valid configuration by default: English to Chinese, the lite model, and Tencent
// credentials. Each parameter can be varied to trip one check.
RealtimeProviderConfiguration configuration(const QString& target = "zh",
    const QString& model = "hunyuan-translation-lite", const QString& appID = "1300000001")
{
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = SourceLanguage::english;
    configuration.targetLanguage = target;
    configuration.modelID = model;
    configuration.authentication.value
        = RealtimeProviderAuthentication::Tencent { appID, "AKIDloopback", "loopback-secret-key" };
    return configuration;
}

// Offers audio a second at a time, never more than the upload queue holds, until the predicate holds;
// at most for 20 s.
bool offerAudioUntil(TencentProvider& provider, const std::function<bool()>& predicate)
{
    // 32,000 bytes is one second of audio, the rate the long round trip tests also use.
    const QByteArray second = patternPCM(32000);
    QElapsedTimer clock;
    clock.start();
    while (!predicate()) {
        if (clock.elapsed() > 20000)
            return false;
        const AudioQueueSnapshot snapshot = provider.queueSnapshot();
        // Offers only while fewer than ten frames of accepted audio remain unsent, so the backlog
        // stays short.
        if (snapshot.acceptedBytes - snapshot.sentBytes < 10 * TranslationClient::frameBytes)
            provider.sendAudio(second, std::nullopt, std::nullopt);
        // Gives the provider's sends time to run between offers.
        runFor(10);
    }
    return true;
}

// Whether the upload has sent nothing more for a second while audio waits: the send in progress waits on
// a socket whose buffers are full.
std::function<bool()> uploadStuck(TencentProvider& provider)
{
    // Starts at −1 so the first call always sees a change, starts the timer and returns false.
    auto sent = std::make_shared<int64_t>(-1);
    auto still = std::make_shared<QElapsedTimer>();
    return [&provider, sent, still] {
        const AudioQueueSnapshot snapshot = provider.queueSnapshot();
        if (snapshot.sentBytes != *sent) {
            *sent = snapshot.sentBytes;
            still->start();
            return false;
        }
        // Stuck means audio is waiting and sentBytes has not moved for at least 1000 ms.
        return snapshot.acceptedBytes > snapshot.sentBytes && still->elapsed() >= 1000;
    };
}

} // namespace

// The cases run in the order the checks are made. allWrong breaks the target, the model and the
// credentials, yet reports only the target. The trailing space and the capitalised model name both
// fail the model check.
TEST(TencentProviderTest, RefusesUnservableConfigurationsInOrderBeforeAnyNetworkActivity)
{
    LoopbackTencentServer server;
    RealtimeProviderConfiguration alibaba = configuration();
    alibaba.authentication.value = RealtimeProviderAuthentication::Alibaba { "key", "", "cn-beijing" };
    RealtimeProviderConfiguration relay = configuration();
    relay.authentication.value = RealtimeProviderAuthentication::Sonvela { "token", QUrl("https://relay") };
    RealtimeProviderConfiguration allWrong = configuration("en", "bogus");
    allWrong.authentication = alibaba.authentication;
    RealtimeProviderConfiguration badHotwords = configuration();
    badHotwords.hotwordList = QStringLiteral("hello|12");

    const QString target = QStringLiteral("provider error: 腾讯云 Provider 当前只支持译为中文");
    const QString model = QStringLiteral("provider error: 腾讯云模型标识无效");
    const QString credentials = QStringLiteral("provider error: 腾讯云 Provider 缺少腾讯云凭证");
    const std::pair<RealtimeProviderConfiguration, QString> cases[] = {
        { allWrong, target },
        { configuration("en"), target },
        { configuration("zh", "hunyuan-translation-lite "), model },
        { configuration("zh", "Hunyuan-translation"), model },
        { alibaba, credentials },
        { relay, credentials },
        { configuration("zh", "hunyuan-translation", "12a4"), QStringLiteral("AppID 应为腾讯云账号中的数字 ID") },
        { badHotwords, QStringLiteral("热词须为 词|权重；词不含空格、UTF-8 不超过 30 字节，权重为 1–11") },
    };
    // A fresh provider per case. An empty sequence proves no callback fired.
    for (const auto& [config, expected] : cases) {
        ProviderReports reports;
        TencentProvider provider(loopbackOptions(server));
        EXPECT_EQ(connectNow(provider, config, reports), expected);
        EXPECT_TRUE(reports.recorder.sequence.isEmpty());
    }
    // Gives any stray connection attempt time to reach the server before the count is read.
    runFor(50);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(TencentProviderTest, AudioBeforeTheHandshakeFailsTheWaitingConnect)
{
    LoopbackTencentServer server;
    // With an empty open reply, connect is still waiting on the handshake when the audio below is
    // offered.
    server.setOpenReply({});
    ProviderReports reports;
    TencentProvider provider(loopbackOptions(server));
    EXPECT_EQ(provider.providerID(), RealtimeProviderID::tencent);
    // Before connect the snapshot equals the default one.
    EXPECT_EQ(provider.queueSnapshot(), AudioQueueSnapshot {});

    auto outcome = startConnect(provider, configuration(), reports);
    provider.sendAudio(patternPCM(3200), 1.0, 0.5);
    // The first packet leaves connect waiting. After the second, connect ends with the
    // queue-not-ready message as its own error, and the failure callback is not called.
    EXPECT_FALSE(outcome->finished);
    provider.sendAudio(patternPCM(3200), 1.1, 0.5);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_EQ(outcome->error, TranslationClient::queueNotReadyMessage.toString());
    EXPECT_TRUE(reports.recorder.failures.isEmpty());
}

TEST(TencentProviderTest, TranslatesThroughTheClientAndEndsInOrder)
{
    LoopbackTencentServer server;
    // When the end request arrives, the server answers with one final result for s1 and then the
    // last message.
    server.setEndReply({ TencentAction::result("s1", 0, 300, "hi", "嗨", true), TencentAction::last() });
    ProviderReports reports;
    TencentProvider provider(loopbackOptions(server));
    ASSERT_EQ(connectNow(provider, configuration("zh", "hunyuan-translation"), reports), std::nullopt);
    EXPECT_EQ(server.connection().parameter("trans_model"), "hunyuan-translation");

    provider.sendInitialAudio(patternPCM(6400));
    provider.sendAudio(patternPCM(3000, 1), 2.0, 0.3);
    auto stop = std::make_shared<StopOutcome>();
    runStop(&provider, stop);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    ASSERT_TRUE(runUntil([&] { return reports.recorder.count(TranslationEvent::Kind::closed) == 1; }));
    EXPECT_EQ(reports.recorder.sequence, QStringList({ "connected", "update", "sentence", "closed" }));
    EXPECT_EQ(reports.recorder.latency.size(), 1u);
    // 6400 initial bytes plus 3000 live bytes make 9400. Each call went out as one frame, as
    // frameSizes shows.
    EXPECT_EQ(provider.queueSnapshot().sentBytes, 9400);
    EXPECT_EQ(server.connection().frameSizes, QList<qsizetype>({ 6400, 3000 }));
    EXPECT_EQ(reports.recorder.foreignReports, 0);
    EXPECT_FALSE(provider.lastTransportDiagnostic());

    // Cancelling a closed provider reports nothing.
    provider.cancel();
    // Gives any late event time to arrive; the sequence stays at its four entries.
    runFor(50);
    EXPECT_EQ(reports.recorder.sequence.size(), 4);
}

// A peer that stops reading keeps the close frame from ever leaving: the provider gives the socket up
// once the closing grace has passed after its stop limit or its failed send, not when it is destroyed.
TEST(TencentProviderTest, GivesTheSocketUpAfterTheClosingGraceWhenThePeerStopsReading)
{
    // Each case leaves the upload waiting on a peer that reads nothing, in a different way.
    const struct {
        const char* name;
        double sendTimeoutSeconds;
        // Stops with this limit once the upload is stuck; without one the stuck send's deadline passes.
        std::optional<double> stopLimit;
    } cases[] = {
        { "the stop limit passes", 30.0, 1.0 },
        { "a send deadline passes", 1.0, std::nullopt },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NonReadingWebSocketPeer peer({ R"({"code":0,"message":"success","voice_id":"loopback"})" });
        ASSERT_NE(peer.port(), 0);
        TranslationClient::Options options;
        options.endpoint.scheme = QStringLiteral("ws");
        options.endpoint.host = QStringLiteral("127.0.0.1");
        options.endpoint.port = peer.port();
        // A fast clock: the paced upload runs far ahead of real time and fills the buffers at once.
        options.uptime = [] { return systemUptime() * 1000.0; };
        // Only the second case relies on this 1 s deadline; the first case's 30 s is never
        // reached.
        options.sendTimeoutSeconds = c.sendTimeoutSeconds;
        TencentProvider provider(options);
        ProviderReports reports;
        ASSERT_EQ(connectNow(provider, configuration(), reports), std::nullopt);

        if (c.stopLimit) {
            // Stops only once the upload is stuck, so the stop cannot drain and must end at its 1
            // s limit.
            ASSERT_TRUE(offerAudioUntil(provider, uploadStuck(provider)));
            auto stop = std::make_shared<StopOutcome>();
            runStop(&provider, stop, c.stopLimit);
            // The stop ends at its limit (given a second for a busy machine).
            ASSERT_TRUE(runUntil([&] { return stop->finished; }, static_cast<int>(*c.stopLimit * 1000) + 1000));
            EXPECT_FALSE(stop->drained);
            EXPECT_TRUE(reports.recorder.failures.isEmpty());
        } else {
            // Offers audio until the stuck send's 1 s deadline passes. That raises exactly one
            // failure and no stop is called.
            ASSERT_TRUE(offerAudioUntil(provider, [&] { return !reports.recorder.failures.isEmpty(); }));
            EXPECT_EQ(reports.recorder.failures, QStringList { TranslationClient::audioSendFailedMessage.toString() });
        }
        // What the client wrote is still there, unread: the close frame behind it never reaches the peer.
        EXPECT_GT(peer.unreadBytes(), 0);
        // The grace, and a second for the peer's next ping to meet the reset.
        EXPECT_TRUE(runUntil([&] { return peer.sawEnd(); }, kWebSocketClosingGraceMs + 1000));
    }
}

