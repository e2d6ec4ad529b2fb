#include "support/core/BootClockAction.h"
#include "support/tencent/TencentClientHarness.h"
#include "support/websocket/ScriptedOutstandingCounter.h"
#include "support/websocket/ThrottledTcpRelay.h"

#include "core/providers/tencent/AudioArrivalBudget.h"
#include "core/providers/tencent/TranslationClient.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <iostream>

using namespace sonvela;
using namespace sonvela::test;

namespace {

const QString kInterrupted = TranslationClient::connectionInterruptedMessage.toString();
const QString kTimedOut = TranslationClient::connectionTimedOutMessage.toString();

bool closedBy(const LoopbackTencentServer& server, int code)
{
    return runUntil([&] {
        return server.check([code](const TencentConnectionRecord& record) {
            return record.disconnected && record.closeCode == code;
        });
    });
}

// A client connected to the server, which answered the handshake.
void connect(TranslationClient& client, TencentRecorder& recorder, bool withLatency = false)
{
    ASSERT_EQ(startNow(client, recorder, withLatency), std::nullopt);
}

} // namespace

TEST(TranslationClientTest, OpensTheSignedAddressOverTLSTrustingOnlyTheGivenCA)
{
    LoopbackTencentServer::Options serverOptions;
    serverOptions.secure = true;
    LoopbackTencentServer server(serverOptions);

    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    EXPECT_EQ(recorder.sequence, QStringList({ "connected" }));
    const TencentConnectionRecord record = server.connection();
    EXPECT_TRUE(record.signatureValid) << record.violations.join("; ").toStdString();
    EXPECT_EQ(record.parameter("source"), "en");
    EXPECT_EQ(record.parameter("trans_model"), "hunyuan-translation-lite");
    EXPECT_EQ(record.parameter("voice_id")->size(), 36);
    EXPECT_EQ(*record.parameter("voice_id"), record.parameter("voice_id")->toLower());

    // Without the test CA the certificate cannot be verified and nothing is upgraded.
    TencentRecorder untrusting;
    TranslationClient stranger(loopbackOptions(server, false));
    EXPECT_EQ(startNow(stranger, untrusting), kInterrupted);
    EXPECT_EQ(server.connectionCount(), 1);
    EXPECT_TRUE(untrusting.sequence.isEmpty());
}

TEST(TranslationClientTest, FirstSuccessDeliversConnectedAndItsResultBeforeStartReturns)
{
    LoopbackTencentServer server;
    server.setOpenReply({ TencentAction::result("s0", 0, 800, "hello", "你好", false) });
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    auto outcome = startClient(client, recorder);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_EQ(outcome->error, std::nullopt);
    EXPECT_EQ(outcome->reportsAtReturn, 3);
    EXPECT_EQ(recorder.sequence, QStringList({ "connected", "update", "sentence" }));

    // A later success message never brings a second `connected`.
    server.perform(TencentAction::success());
    server.perform(TencentAction::result("s1", 900, 1200, "", "再见", true));
    ASSERT_TRUE(runUntil([&] { return recorder.sentenceIDs().size() == 2; }));
    EXPECT_EQ(recorder.count(TranslationEvent::Kind::connected), 1);
}

TEST(TranslationClientTest, ConnectionFailuresAreThrownFromStartAndNeverReported)
{
    struct Case {
        const char* name;
        std::optional<int> refuseStatus;
        QList<TencentAction> openReply;
        QString wrongKey;
        QString expected;
        std::optional<int64_t> httpStatus;
    };
    const Case cases[] = {
        { "6002", std::nullopt, { TencentAction::error(6002, "x") }, {},
            "腾讯云鉴权失败，请核对 AppID、SecretID、SecretKey 和系统时间", std::nullopt },
        { "other code", std::nullopt, { TencentAction::error(4008, "超时") }, {}, "腾讯云错误 4008：超时",
            std::nullopt },
        { "bad signature", std::nullopt, { TencentAction::success() }, "not-the-key", "腾讯云错误 4002：签名校验失败",
            std::nullopt },
        { "refused upgrade", 401, {}, {}, kInterrupted, 401 },
        { "close before success", std::nullopt, { TencentAction::close(QWebSocketProtocol::CloseCodeNormal) }, {},
            kInterrupted, std::nullopt },
        { "not JSON", std::nullopt, { TencentAction::rawText("<html>") }, {}, kInterrupted, std::nullopt },
    };
    for (const Case& c : cases) {
        LoopbackTencentServer::Options serverOptions;
        serverOptions.refuseUpgradeStatus = c.refuseStatus;
        if (!c.wrongKey.isEmpty())
            serverOptions.secretKey = c.wrongKey;
        LoopbackTencentServer server(serverOptions);
        server.setOpenReply(c.openReply);
        TencentRecorder recorder;
        TranslationClient client(loopbackOptions(server));
        EXPECT_EQ(startNow(client, recorder), c.expected) << c.name;
        EXPECT_TRUE(recorder.sequence.isEmpty()) << c.name;
        if (c.refuseStatus) {
            ASSERT_TRUE(client.lastTransportDiagnostic()) << c.name;
            EXPECT_EQ(client.lastTransportDiagnostic()->httpStatus, c.httpStatus) << c.name;
        } else if (c.expected.startsWith(u"腾讯云错误") || c.expected.startsWith(u"腾讯云鉴权")) {
            EXPECT_TRUE(closedBy(server, 1001)) << c.name;
        }
    }
}

TEST(TranslationClientTest, SilenceTimesOutAndCancelDoesNotEndAWaitingStart)
{
    LoopbackTencentServer server;
    server.setOpenReply({});
    TranslationClient::Options options = loopbackOptions(server);
    options.connectionTimeoutSeconds = 0.3;

    TencentRecorder recorder;
    TranslationClient client(options);
    EXPECT_EQ(startNow(client, recorder), kTimedOut);
    EXPECT_TRUE(closedBy(server, 1001));
    runFor(100);
    EXPECT_TRUE(recorder.sequence.isEmpty());
    ASSERT_TRUE(client.lastTransportDiagnostic());

    TencentRecorder cancelled;
    options.connectionTimeoutSeconds = 1.5;
    TranslationClient other(options);
    auto outcome = startClient(other, cancelled);
    ASSERT_TRUE(runUntil([&] { return server.connectionCount() == 2; }));
    other.cancel();
    EXPECT_FALSE(outcome->finished);
    runFor(100);
    EXPECT_FALSE(outcome->finished);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_EQ(outcome->error, kTimedOut);
    EXPECT_TRUE(cancelled.sequence.isEmpty());
}

TEST(TranslationClientTest, BadInputAfterTheHandshakeFailsOnceAndKeepsDeliveredSentences)
{
    const QString huge = QStringLiteral("{\"code\":0,\"result\":{\"target_text\":\"") + QString(1100000, QChar('x'))
        + QStringLiteral("\"}}");
    const struct {
        const char* name;
        TencentAction bad;
        QString expected;
    } cases[] = {
        { "service error", TencentAction::error(4002, "鉴权失败"), "腾讯云错误 4002：鉴权失败" },
        { "error without code or message", TencentAction::json({ { "result", 1 } }), "腾讯云错误 -1：服务端返回错误" },
        { "not JSON", TencentAction::rawText("{\"code\":0,"), kInterrupted },
        { "huge message", TencentAction::rawText(huge), kInterrupted },
        { "abrupt close", TencentAction::abort(), kInterrupted },
        { "close mid-sentence", TencentAction::close(QWebSocketProtocol::CloseCodeGoingAway), kInterrupted },
    };
    for (const auto& c : cases) {
        LoopbackTencentServer server;
        TencentRecorder recorder;
        TranslationClient client(loopbackOptions(server));
        connect(client, recorder);
        server.perform({ TencentAction::result("s1", 0, 500, "one", "一", false),
            TencentAction::json(QJsonObject { { "code", 0 }, { "sentence_id", "ignored" } }),
            TencentAction::binary("binary is ignored"), TencentAction::rawText("[1,2]") });
        // An abort drops what the server has not yet written, so the sentence is seen arriving first.
        ASSERT_TRUE(runUntil([&] { return recorder.sentenceIDs().size() == 1; })) << c.name;
        server.perform({ c.bad, TencentAction::result("s2", 600, 900, "two", "二", true) });
        ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); })) << c.name;
        runFor(150);
        EXPECT_EQ(recorder.failures, QStringList { c.expected }) << c.name;
        EXPECT_EQ(recorder.sentenceIDs(), QStringList { "s1" }) << c.name;
        EXPECT_EQ(recorder.sequence.last(), "failure") << c.name;
        EXPECT_EQ(recorder.foreignReports, 0) << c.name;
    }
}

TEST(TranslationClientTest, TheLastMessageDeliversItsResultThenClosesWithNormalClosure)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    server.perform(TencentAction::result("s9", 0, 500, "bye", "再见", true, true));
    EXPECT_TRUE(closedBy(server, 1000));
    EXPECT_EQ(recorder.sequence, QStringList({ "connected", "update", "sentence", "closed" }));
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST(TranslationClientTest, CutsAudioIntoFramesAndStopSendsTheRestThenExactlyTheEndRequest)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);

    const QByteArray audio = patternPCM(3200 + 3200 + 15000);
    client.appendAudio(audio.mid(0, 3200), std::nullopt, std::nullopt);
    EXPECT_EQ(client.bufferedAudioBytes(), 3200);
    client.appendAudio(audio.mid(3200, 3200), std::nullopt, std::nullopt);
    EXPECT_EQ(client.bufferedAudioBytes(), 0);
    client.appendAudio(audio.mid(6400), std::nullopt, std::nullopt);
    EXPECT_EQ(client.bufferedAudioBytes(), 2200);

    auto stop = startStop(client, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    EXPECT_TRUE(runUntil([&] { return recorder.count(TranslationEvent::Kind::closed) == 1; }));
    EXPECT_TRUE(closedBy(server, 1000));

    const TencentConnectionRecord record = server.connection();
    EXPECT_EQ(record.frameSizes, QList<qsizetype>({ 6400, 6400, 6400, 2200 }));
    EXPECT_EQ(record.audio, audio);
    EXPECT_EQ(record.textMessages, QStringList { "{\"type\":\"end\"}" });
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join("; ").toStdString();
    EXPECT_EQ(recorder.audioSent, std::vector<int64_t>({ 6400, 12800, 19200, 21400 }));
    EXPECT_EQ(client.queueSnapshot().acceptedBytes, 21400);
    EXPECT_EQ(client.queueSnapshot().sentBytes, 21400);

    // Once stopping, audio is refused and a second stop answers false at once.
    client.appendAudio(patternPCM(6400), 1.0, 0.5);
    EXPECT_EQ(client.queueSnapshot().acceptedBytes, 21400);
    auto second = startStop(client, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return second->finished; }, 200));
    EXPECT_FALSE(second->drained);
}

TEST(TranslationClientTest, ServiceClosingAfterTheEndWithoutALastMessageReportsNothing)
{
    LoopbackTencentServer server;
    server.setEndReply({ TencentAction::close(QWebSocketProtocol::CloseCodeNormal) });
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    auto stop = startStop(client, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    ASSERT_TRUE(runUntil([&] { return client.lastTransportDiagnostic().has_value(); }));
    EXPECT_EQ(client.lastTransportDiagnostic()->closeCode, 1000);
    EXPECT_EQ(recorder.sequence, QStringList { "connected" });
}

TEST(TranslationClientTest, StopWithALimitThatPassesFirstCancelsWithoutTheEndRequest)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    // Two seconds of live audio take two seconds to leave at the paced rate.
    client.appendAudio(patternPCM(64000), std::nullopt, std::nullopt);
    auto stop = startStop(client, 0.3);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_FALSE(stop->drained);
    EXPECT_TRUE(closedBy(server, 1001));
    EXPECT_TRUE(server.connection().textMessages.isEmpty());
    EXPECT_LT(server.connection().frameSizes.size(), 10);
    EXPECT_TRUE(recorder.failures.isEmpty());

    // stop after cancel answers false at once.
    auto again = startStop(client, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return again->finished; }, 200));
    EXPECT_FALSE(again->drained);
}

TEST(TranslationClientTest, PacesFramesAtRealTimeAndCatchesUpOnThePreRoll)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);

    // Two seconds of pre-roll: its origin lies 2 s back, so the spacing rule alone paces it.
    client.appendInitialAudio(patternPCM(64000));
    // Then two live frames: they wait for their real-time position.
    client.appendAudio(patternPCM(12800, 1), std::nullopt, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return server.connection().frameSizes.size() == 12; }, 8000));

    // Arrival times carry the server's own delays, so spans over several frames are checked, with room.
    const QList<double> arrivals = server.connection().frameArrivals;
    const double preRollSpan = arrivals[9] - arrivals[0];
    EXPECT_GT(preRollSpan, 9 * 0.12 - 0.1); // never sooner than 0.12 s apart
    EXPECT_LT(preRollSpan, 9 * 0.2 - 0.1); // but faster than real time
    // Frame k (k ≥ 10) is due 0.2·k s after the origin, i.e. at least 0.2·k − 2 s after the first send.
    EXPECT_GT(arrivals[11] - arrivals[0], 0.2 * 11 - 2.0 - 0.02);
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST(TranslationClientTest, WithoutPreRollTheFirstFrameSetsTheOrigin)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    client.appendAudio(patternPCM(12800), std::nullopt, std::nullopt);
    // Pre-roll after live audio does not move the origin.
    client.appendInitialAudio(patternPCM(6400));
    ASSERT_TRUE(runUntil([&] { return server.connection().frameSizes.size() == 3; }, 5000));
    const QList<double> arrivals = server.connection().frameArrivals;
    EXPECT_GT(arrivals[1] - arrivals[0], 0.15);
    EXPECT_GT(arrivals[2] - arrivals[0], 0.35);
}

TEST(TranslationClientTest, AnOverfullQueueFailsTheConnectionAfterOneSnapshot)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder);
    const size_t reportsBefore = recorder.queueStatus.size();
    // One frame goes to the waiting send loop, 25 wait, the 27th pushes the oldest out.
    client.appendAudio(patternPCM(27 * 6400), std::nullopt, std::nullopt);
    EXPECT_EQ(recorder.failures, QStringList { TranslationClient::queueOverloadedMessage.toString() });
    EXPECT_EQ(recorder.queueStatus.size(), reportsBefore + 1);
    EXPECT_EQ(recorder.queueStatus.back().acceptedBytes, 27 * 6400);
    EXPECT_TRUE(closedBy(server, 1001));
    runFor(100);
    EXPECT_EQ(recorder.failures.size(), 1);
    // Audio offered after the failure is not kept.
    client.appendAudio(patternPCM(64000), std::nullopt, std::nullopt);
    EXPECT_EQ(client.queueSnapshot().acceptedBytes, 27 * 6400);
}

// A link that takes three quarters of the audio: the backlog may not pile up unseen below the socket. It
// shows as sends that wait, and the queue's overflow ends the connection while the audio taken for sent
// but not yet at the service is a few seconds at most. Runs about 35 s: the queue holds 5 s of audio.
TEST(TranslationClientTest, ALinkSlowerThanTheAudioOverflowsTheQueueOverTLS)
{
    LoopbackTencentServer::Options serverOptions;
    serverOptions.secure = true;
    LoopbackTencentServer server(serverOptions);
    // Five frames a second, each with its WebSocket header.
    ThrottledTcpRelay relay(server.port(), 0.75 * 5 * (6400 + 8));
    ASSERT_NE(relay.port(), 0);
    TranslationClient::Options options = loopbackOptions(server);
    options.endpoint.port = relay.port();
    TencentRecorder recorder;
    TranslationClient client(options);
    connect(client, recorder);

    // Live audio at real time, a tenth of a second at a time.
    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    const bool failed = runUntil([&] {
        while (offered + 3200 <= clock.elapsed() * 32) {
            client.appendAudio(patternPCM(3200), std::nullopt, std::nullopt);
            offered += 3200;
        }
        return !recorder.failures.isEmpty();
    }, 60000);
    const qint64 sent = client.queueSnapshot().sentBytes;
    const qint64 arrived = server.connection().audio.size();
    std::cout << "failed after " << offered / 32000.0 << " s of audio; sent " << sent << ", arrived " << arrived
              << ": " << sent - arrived << " bytes taken for sent and not at the service\n";

    ASSERT_TRUE(failed) << "no failure after " << offered / 32000 << " s of audio";
    EXPECT_EQ(recorder.failures, QStringList { TranslationClient::queueOverloadedMessage.toString() });
    EXPECT_LT(sent - arrived, 4 * 32000) << "sent " << sent << ", arrived " << arrived;
    EXPECT_TRUE(runUntil([&] { return relay.ended(); }, 10000));
    // What the kernel took goes out ahead of the close frame: once the service has that, it has every
    // frame the client counts as sent, the one that waited for the kernel when the queue overflowed too.
    ASSERT_TRUE(runUntil([&] {
        return server.check([](const TencentConnectionRecord& record) { return record.disconnected; });
    }, 10000));
    const TencentConnectionRecord record = server.connection();
    std::cout << "after the close: sent " << client.queueSnapshot().sentBytes << ", arrived "
              << record.audio.size() << ", close code " << record.closeCode.value_or(0) << "\n";
    ASSERT_EQ(record.closeCode, 1001);
    EXPECT_EQ(record.audio.size(), client.queueSnapshot().sentBytes);
}

TEST(TranslationClientTest, ReportsTheQueueOnceASecondAndAtOnceWhenItDrainsBelowOneSecond)
{
    LoopbackTencentServer server;
    double now = 100.0;
    TranslationClient::Options options = loopbackOptions(server);
    options.uptime = [&now] { return now; };
    TencentRecorder recorder;
    TranslationClient client(options);
    connect(client, recorder);
    // The clock stands still, so nothing is sent in real time: the send loop waits for its deadline.
    client.appendAudio(QByteArray(), std::nullopt, std::nullopt);
    EXPECT_EQ(recorder.queueStatus.size(), 1u); // the first report of the connection
    client.appendAudio(patternPCM(38400), std::nullopt, std::nullopt); // 1200 ms pending
    EXPECT_EQ(recorder.queueStatus.size(), 1u);
    now += 1.0;
    client.appendAudio(QByteArray(), std::nullopt, std::nullopt);
    EXPECT_EQ(recorder.queueStatus.size(), 2u);
    EXPECT_EQ(recorder.queueStatus.back().pendingMs(), 1200.0);
    // The uptime no longer moves, so only the fall below one second can make the next report due: the
    // second send leaves 800 ms pending.
    ASSERT_TRUE(runUntil([&] { return recorder.queueStatus.size() == 3; }, 3000));
    EXPECT_EQ(recorder.queueStatus.back().pendingMs(), 800.0);
    EXPECT_EQ(recorder.audioSent, std::vector<int64_t>({ 6400, 12800 }));
    client.cancel();
}

TEST(TranslationClientTest, LatencyRecordsFollowPacketsToTheSocketAndTheRoundTrip)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    TranslationClient client(loopbackOptions(server));
    connect(client, recorder, true);
    ASSERT_TRUE(runUntil([&] { return client.webSocketRTTMs().has_value(); }));
    client.appendAudio(patternPCM(3200), 5.0, 0.5);
    client.appendAudio(patternPCM(3200), 5.1, 0.001);
    ASSERT_TRUE(runUntil([&] { return recorder.audioSent.size() == 1; }));
    server.perform(TencentAction::result("s1", 0, 200, "a", "甲", true));
    ASSERT_TRUE(runUntil([&] { return recorder.latency.size() == 1; }));
    const LatencyProviderObservation& observation = recorder.latency.front();
    EXPECT_EQ(observation.captureUptime, 5.0);
    EXPECT_TRUE(observation.sendUptime);
    EXPECT_EQ(observation.measuredCapturePackets, 2);
    EXPECT_EQ(observation.webSocketRTTMs, client.webSocketRTTMs());

    // Without onLatencyResult there is no ping and no record.
    TencentRecorder plain;
    TranslationClient other(loopbackOptions(server));
    connect(other, plain);
    runFor(200);
    EXPECT_FALSE(other.webSocketRTTMs());
}

TEST(TranslationClientTest, NeverLogsTheCredentialsOrTheSignedAddress)
{
    static QStringList logged;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        logged << text;
    });
    {
        LoopbackTencentServer server;
        TencentRecorder recorder;
        TranslationClient client(loopbackOptions(server));
        connect(client, recorder);
        server.perform(TencentAction::rawText("not json"));
        ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }));

        LoopbackTencentServer::Options refusing;
        refusing.refuseUpgradeStatus = 403;
        LoopbackTencentServer refuser(refusing);
        TencentRecorder refused;
        TranslationClient other(loopbackOptions(refuser));
        EXPECT_EQ(startNow(other, refused), kInterrupted);
    }
    qInstallMessageHandler(previous);
    for (const QString& line : std::as_const(logged)) {
        EXPECT_FALSE(line.contains("loopback-secret-key")) << line.toStdString();
        EXPECT_FALSE(line.contains("AKIDloopback")) << line.toStdString();
        EXPECT_FALSE(line.contains("signature")) << line.toStdString();
    }
}

TEST(TranslationClientTest, AfterTheEndRequestTheCloseTimerOrAServiceErrorEndsTheConnection)
{
    LoopbackTencentServer server;
    server.setEndReply({});
    TranslationClient::Options options = loopbackOptions(server);
    options.closeTimerSeconds = 0.2;
    TencentRecorder recorder;
    TranslationClient client(options);
    connect(client, recorder);
    auto stop = startStop(client, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    // The service stays silent: the close timer closes the socket normally, and nothing is reported.
    EXPECT_TRUE(closedBy(server, 1000));
    EXPECT_EQ(recorder.sequence, QStringList { "connected" });

    LoopbackTencentServer failing;
    failing.setEndReply({ TencentAction::error(6005, "欠费") });
    TencentRecorder stopping;
    TranslationClient other(loopbackOptions(failing));
    connect(other, stopping);
    auto stopped = startStop(other, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stopped->finished && !stopping.failures.isEmpty(); }));
    EXPECT_EQ(stopping.failures, QStringList { "腾讯云账号欠费，请检查账户余额" });
    EXPECT_TRUE(closedBy(failing, 1001));
}

// A frame waiting until the kernel holds less, whose client goes away (as a session's end lets go of it)
// between the expiry of the send's poll and its resumption: the send asks nothing more of the client's
// sender or of the kernel, and nothing is reported.
TEST(TranslationClientTest, AFrameWaitingOnTheKernelEndsQuietlyWhenTheClientGoesAway)
{
    LoopbackTencentServer server;
    TencentRecorder recorder;
    auto client = std::make_unique<TranslationClient>(loopbackOptions(server));
    connect(*client, recorder);
    ScriptedOutstandingCounter counter(TranslationClient::maximumOutstandingBytes + 1);
    client->appendAudio(patternPCM(TranslationClient::frameBytes), std::nullopt, std::nullopt);
    // The kernel has taken the frame and was asked what it holds: the send waits, asking again at every poll.
    ASSERT_TRUE(runUntil([&] { return counter.calls() > 0; }));

    int callsAtDestruction = -1;
    BootClockAction action(WebSocketSender::outstandingPollSeconds, [&] {
        callsAtDestruction = counter.calls();
        client.reset();
    });
    // The send has resumed, as its poll's expiry queued it.
    ASSERT_TRUE(runUntil([&] { return action.queuedHasRun(); }));
    EXPECT_EQ(counter.calls(), callsAtDestruction);
    EXPECT_TRUE(recorder.audioSent.empty());
    EXPECT_TRUE(recorder.failures.isEmpty());
}

// A frame the arrival budget does not let go: the kernel says it holds as much of the upload as may reach
// the service within a second. The frame is not written; it waits, asking the kernel again, for at most a
// send's time limit, then the send fails. A client that goes away while the frame waits ends the wait
// quietly and asks the kernel nothing more.
TEST(TranslationClientTest, AFrameTheArrivalBudgetHoldsBackWaitsAtMostASendsTimeLimit)
{
    for (const bool destroyWhileWaiting : { false, true }) {
        SCOPED_TRACE(destroyWhileWaiting ? "the client goes away while the frame waits" : "the wait runs out");
        LoopbackTencentServer server;
        TranslationClient::Options options = loopbackOptions(server);
        options.sendTimeoutSeconds = 0.5;
        TencentRecorder recorder;
        auto client = std::make_unique<TranslationClient>(options);
        connect(*client, recorder);
        ScriptedOutstandingCounter counter(AudioArrivalBudget::defaultBudgetBytes);
        QElapsedTimer waited;
        waited.start();
        client->appendAudio(patternPCM(TranslationClient::frameBytes), std::nullopt, std::nullopt);
        ASSERT_TRUE(runUntil([&] { return counter.calls() > 0; }));
        if (destroyWhileWaiting) {
            int callsAtDestruction = -1;
            BootClockAction action(WebSocketSender::outstandingPollSeconds, [&] {
                callsAtDestruction = counter.calls();
                client.reset();
            });
            ASSERT_TRUE(runUntil([&] { return action.queuedHasRun(); }));
            EXPECT_EQ(counter.calls(), callsAtDestruction);
            EXPECT_TRUE(recorder.failures.isEmpty());
        } else {
            ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }, 5000));
            EXPECT_GE(waited.elapsed(), 450);
            EXPECT_EQ(recorder.failures, QStringList { TranslationClient::audioSendFailedMessage.toString() });
            EXPECT_EQ(client->queueSnapshot().sentBytes, 0);
        }
        EXPECT_TRUE(recorder.audioSent.empty());
        runFor(100);
        EXPECT_TRUE(server.connection().frameSizes.isEmpty());
    }
}
