/*
 * Drives SonvelaBackendProvider against a local LoopbackRelayServer through the relay test
 * harness. connectNow or startConnect opens a connection, the server replays scripted
 * RelayActions, and ProviderRecorder collects the events, failures, progress and queue reports the
 * provider emits. The tests cover refusals before any socket opens, the header and start message,
 * caption timing, audio framing and upload, stop and drain, relay errors and transport failures,
 * cancel and destruction, the ready timeout, certificate verification, and a second connect
 * replacing the first. Asynchronous results are awaited with runUntil or runFor.
 */
#include "support/relay/RelayProviderHarness.h"

#include "core/audio/GentleAudioNormalizer.h"
#include "core/providers/relay/SonvelaBackendProvider.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QWebSocket>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// The texts connect throws when cancelled and when interrupted, and the longer interruption text
// that is reported to the recorder.
constexpr auto kCancelled = u"翻译连接已取消";
constexpr auto kInterrupted = u"翻译连接中断";
constexpr auto kInterruptedRetry = u"翻译连接中断，请重试";

// A provider whose uptime is a value the test sets.
struct ClockedProvider {
    // Starts at 100 s, so stamps relative to the connection are distinguishable from raw uptime.
    double now = 100.0;
    SonvelaBackendProvider provider;

    // now is declared before provider, so it is already set when the provider is built, and the
    // installed uptime reads now through this at every call, making the value the test assigns the
    // provider's clock.
    explicit ClockedProvider(SonvelaBackendProvider::Options options = {})
        : provider([this, &options] {
            options.uptime = [this] { return now; };
            return options;
        }())
    {
    }
};

// Waits until the recorded connection at index is closed with WebSocket code 1001, going away, and
// an empty reason, which is how the provider's own close shows up.
bool closedWithGoingAway(const LoopbackRelayServer& server, int index = -1)
{
    return runUntil([&] {
        return server.check([](const RelayConnectionRecord& record) {
            return record.disconnected && record.closeCode == 1001 && record.closeReason.isEmpty();
        }, index);
    });
}

// Connects a fresh provider to the relay, which answers "ready".
void connectStreaming(SonvelaBackendProvider& provider, LoopbackRelayServer& server, ProviderRecorder& recorder)
{
    // ASSERT in a void helper only returns from the helper, so a failed connect is recorded but
    // the calling test keeps running.
    const std::optional<QString> error = connectNow(provider, relayConfiguration(server.serverURL()), recorder);
    ASSERT_EQ(error, std::nullopt);
}

} // namespace

TEST(SonvelaBackendProviderTest, RefusesWhatTheRelayCannotServeBeforeOpeningAnything)
{
    LoopbackRelayServer server;
    const QUrl url = server.serverURL();
    // Tencent credentials are another authentication kind, so the relay refuses them as an invalid
    // configuration.
    RealtimeProviderConfiguration tencent = relayConfiguration(url);
    tencent.authentication.value = RealtimeProviderAuthentication::Tencent { "app", "id", "key" };
    // A LAN address on the server's real port would reach the server if allowed; the connection
    // count of zero at the end proves it was refused before opening.
    QUrl lan("http://192.168.1.20");
    lan.setPort(server.port());

    // An empty token, an unknown or wrongly cased model, a token containing CR LF, and advanced
    // paired with English all give the configuration text. The next test accepts advanced only
    // with automatic.
    const std::pair<RealtimeProviderConfiguration, const char16_t*> table[] = {
        { tencent, u"翻译连接配置无效" },
        { relayConfiguration(url, "standard", SourceLanguage::automatic, ""), u"翻译连接配置无效" },
        { relayConfiguration(url, "premium"), u"翻译连接配置无效" },
        { relayConfiguration(url, "Standard"), u"翻译连接配置无效" },
        { relayConfiguration(url, "advanced", SourceLanguage::english), u"翻译连接配置无效" },
        { relayConfiguration(url, "standard", SourceLanguage::automatic, "token\r\nX-Injected: 1"), u"翻译连接配置无效" },
        { relayConfiguration(lan), u"仅支持安全连接或本机内部测试连接" },
        { relayConfiguration(QUrl("ftp://127.0.0.1/")), u"仅支持安全连接或本机内部测试连接" },
        { relayConfiguration(QUrl("https:no-host")), u"仅支持安全连接或本机内部测试连接" },
    };
    for (const auto& [configuration, message] : table) {
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        EXPECT_EQ(connectNow(provider, configuration, recorder), QString::fromUtf16(message));
        // A refusal is only thrown, never also reported to the recorder.
        EXPECT_EQ(recorder.reportCount(), 0u);
    }
    // Waiting 50 ms gives any stray connection attempt time to reach the server before the count
    // is read.
    runFor(50);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(SonvelaBackendProviderTest, OpensWithTheBearerHeaderOnlyAndSendsStartBeforeReady)
{
    LoopbackRelayServer server;
    for (const auto& [model, source, sourceCode] : { std::tuple { "standard", SourceLanguage::english, "en" },
             std::tuple { "advanced", SourceLanguage::automatic, "auto" } }) {
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        QUrl url = server.serverURL();
        // The account path and query are set to show that the provider replaces the path with
        // /v1/translate and drops the query.
        url.setPath("/account/api");
        url.setQuery("tenant=7");
        auto outcome = startConnect(provider, relayConfiguration(url, model, source, "tok.en-1"), recorder);
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(outcome->error, std::nullopt);
        // connected arrives before connect returns.
        ASSERT_EQ(outcome->eventsAtReturn, 1u);
        EXPECT_EQ(recorder.events.front(), TranslationEvent::connected());

        const RelayConnectionRecord record = server.connection();
        EXPECT_EQ(record.path, "/v1/translate");
        EXPECT_TRUE(record.query.isEmpty());
        EXPECT_EQ(record.header("Authorization"), QByteArray("Bearer tok.en-1"));
        QStringList added;
        // Every header except those the WebSocket handshake itself needs is collected, so any
        // header the provider adds beyond Authorization fails the comparison.
        for (const auto& [name, value] : record.headers) {
            const QByteArray lower = name.toLower();
            if (lower != "host" && lower != "upgrade" && lower != "connection" && !lower.startsWith("sec-websocket-key")
                && lower != "sec-websocket-version")
                added.append(QString::fromLatin1(name));
        }
        EXPECT_EQ(added, QStringList { "Authorization" });
        // No subprotocol is requested.
        EXPECT_FALSE(record.header("Sec-WebSocket-Protocol").has_value());
        ASSERT_TRUE(record.start.has_value());
        EXPECT_EQ(*record.start, (QJsonObject { { "type", "start" }, { "source_language", sourceCode },
                                     { "target_language", "zh" }, { "model", model } }));
        EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join('\n').toStdString();
    }
}

TEST(SonvelaBackendProviderTest, StampsCaptionTimesFromTheConnectionOrigin)
{
    LoopbackRelayServer server;
    ProviderRecorder recorder;
    ClockedProvider clocked;
    clocked.now = 100.0; // the connection opens at T = 100 s
    connectStreaming(clocked.provider, server, recorder);

    struct Step {
        double offset;
        const char* id;
        bool isFinal;
        int64_t start;
        int64_t end;
    };
    // start and end are milliseconds since the connection opened. A sentence keeps its start
    // across updates, and the next sentence starts 1 ms after the last final end. "b" arrives at
    // 2500.3 ms, before its 2501 start, so its end is pushed to 2502, one past the start.
    const Step steps[] = {
        { 1.2, "a", false, 0, 1200 },
        { 2.5, "a", true, 0, 2500 },
        { 2.5003, "b", false, 2501, 2502 },
        { 2.6, "b", false, 2501, 2600 },
        { 3.0, "b", true, 2501, 3000 },
        { 13.0, "c", false, 3001, 13000 },
    };
    size_t delivered = 0;
    for (const Step& step : steps) {
        // now is moved before each caption so the provider stamps it with that arrival time.
        clocked.now = 100.0 + step.offset;
        server.perform(RelayAction::caption(step.id, QStringLiteral("译文"), step.isFinal, QStringLiteral("source")));
        ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == delivered + 1; }));
        const TranslationSentence sentence = recorder.sentences().back();
        // The last member is the arrival uptime itself, not shifted to the connection origin.
        EXPECT_EQ(sentence, (TranslationSentence { step.id, "source", "译文", step.start, step.end, step.isFinal,
                                std::nullopt, clocked.now }))
            << step.id << " at +" << step.offset;
        ++delivered;
    }

    // Speaker and missing source text; a caption without text is dropped entirely.
    server.perform({ RelayAction::rawText(R"({"type":"caption","sentence_id":"d","is_final":true})"),
        RelayAction::caption("d", "说话人", true, std::nullopt, 2),
        RelayAction::rawText(R"({"type":"caption","sentence_id":"e","text":"x","is_final":"true","speaker_id":"2"})") });
    // Three messages produce only two sentences, because the first caption has no text.
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == delivered + 2; }));
    const std::vector<TranslationSentence> sentences = recorder.sentences();
    const TranslationSentence& d = sentences[delivered];
    EXPECT_EQ(d.id, "d");
    EXPECT_EQ(d.sourceText, "");
    EXPECT_EQ(d.speakerID, 2);
    EXPECT_EQ(d.startTime, 3001); // the unfinished "c" does not move the next start
    const TranslationSentence& e = sentences[delivered + 1];
    // A string "true" is not treated as final, and a string speaker id is dropped.
    EXPECT_FALSE(e.isFinal);
    EXPECT_EQ(e.speakerID, std::nullopt);
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_EQ(recorder.foreignReports, 0);
}

TEST(SonvelaBackendProviderTest, ForwardsProgressAndIgnoresWhatItDoesNotRead)
{
    LoopbackRelayServer server;
    // Captions and progress are read before "ready" too.
    server.setStartReply({ RelayAction::caption("early", "早", false), RelayAction::progress(40),
        RelayAction::ready() });
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);
    // The early caption is delivered before connected. Its progress value goes to
    // recorder.progress, not to events.
    ASSERT_EQ(recorder.events.size(), 2u);
    EXPECT_EQ(recorder.events[0].sentence()->id, "early");
    EXPECT_EQ(recorder.events[1], TranslationEvent::connected());

    // Pings, binary frames, non-object JSON, unknown types, a second ready and malformed progress
    // values are all passed over without a failure; only the valid progress values and the late
    // caption come through.
    server.perform({ RelayAction::ping(), RelayAction::binary("\x01\x02"), RelayAction::rawText("[]"),
        RelayAction::rawText("42"), RelayAction::rawText(R"({"type":"ping"})"), RelayAction::rawText(R"({"kind":"x"})"),
        RelayAction::ready(), RelayAction::progress(1500), RelayAction::progress(-5),
        RelayAction::rawText(R"({"type":"relay_progress","forwarded_audio_ms":2.5})"),
        RelayAction::rawText(R"({"type":"relay_progress","forwarded_audio_ms":"9"})"), RelayAction::progress(1600),
        RelayAction::caption("late", "晚", true) });
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 2; }));
    EXPECT_EQ(recorder.progress, (std::vector<int64_t> { 40, 1500, 1600 }));
    // The repeated ready does not produce a second connected event.
    EXPECT_EQ(recorder.count(TranslationEvent::Kind::connected), 1);
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST(SonvelaBackendProviderTest, CutsNormalisesAndUploadsFramesInCaptureOrder)
{
    LoopbackRelayServer server;
    // An empty stop reply keeps the relay silent after stop, so this test ends on the drain alone.
    server.setStopReply({});
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);

    const QByteArray audio = quietPCM(53000);
    // 31 bytes are less than one 32-byte millisecond, so nothing is accepted yet, though a queue
    // status is already reported.
    provider.sendInitialAudio(audio.left(31));
    EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 0);
    ASSERT_EQ(recorder.queueStatus.size(), 1u);
    // The next byte completes 32 bytes, which are accepted.
    provider.sendAudio(audio.mid(31, 1), 1.0, 0.5);
    EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 32);
    // 32 + 100010 bytes frame as 32, 64000 and 36000, so acceptance reaches 100032 with 10 bytes
    // buffered.
    provider.sendAudio(audio.mid(32, 100010), std::nullopt, std::nullopt);
    EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 100032);
    // Small packets, arriving one by one, are coalesced into whole milliseconds.
    for (qsizetype at = 100042; at + 150 <= audio.size(); at += 150) {
        // Each 150-byte packet, plus what is buffered, is accepted in whole 32-byte units, and
        // processEvents lets the upload task run between packets.
        provider.sendAudio(audio.mid(at, 150), std::nullopt, std::nullopt);
        QCoreApplication::processEvents();
    }
    const int64_t accepted = provider.queueSnapshot().acceptedBytes;

    // Stop comes only after every accepted byte is on the socket, so the drain must succeed.
    ASSERT_TRUE(runUntil([&] { return provider.queueSnapshot().sentBytes == accepted; }));
    auto stop = startStop(provider, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    ASSERT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.stopReceived; }); }));

    const RelayConnectionRecord record = server.connection();
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join('\n').toStdString();
    // The first three frames match the cuts the sends above produced: 32, then 64000 and 36000.
    ASSERT_GE(record.frameSizes.size(), 3);
    EXPECT_EQ(record.frameSizes[0], 32);
    EXPECT_EQ(record.frameSizes[1], 64000);
    EXPECT_EQ(record.frameSizes[2], 36000);
    EXPECT_EQ(record.audio.size(), accepted);
    // The relay receives the capture, in order, through one normaliser.
    GentleAudioNormalizer reference;
    QByteArray expected;
    qsizetype offset = 0;
    for (qsizetype size : record.frameSizes) {
        expected.append(reference.process(audio.mid(offset, size)));
        offset += size;
    }
    EXPECT_EQ(record.audio, expected);
    EXPECT_NE(record.audio, audio.left(record.audio.size()));

    // Reports: cumulative bytes sent, non-decreasing, ending at everything accepted.
    ASSERT_FALSE(recorder.audioSent.empty());
    EXPECT_TRUE(std::is_sorted(recorder.audioSent.begin(), recorder.audioSent.end()));
    EXPECT_EQ(recorder.audioSent.back(), accepted);
    EXPECT_EQ(recorder.queueStatus.back(), provider.queueSnapshot());
    EXPECT_TRUE(provider.queueSnapshot().lastSendCallMs.has_value());
}

TEST(SonvelaBackendProviderTest, APacketForAnIdleUploadIsWrittenAndReportedWithinTheCall)
{
    LoopbackRelayServer server;
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);
    runFor(20); // the upload starts on a turn of the event loop

    // 20 ms packets, as the capture hands them over: each is on the socket, counted as sent and
    // reported before sendAudio returns, with no pass of the event loop in between.
    const QByteArray packet = quietPCM(320);
    for (int64_t i = 1; i <= 3; ++i) {
        provider.sendAudio(packet, std::nullopt, std::nullopt);
        EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 640 * i);
        EXPECT_EQ(provider.queueSnapshot().sentBytes, 640 * i);
        ASSERT_FALSE(recorder.audioSent.empty());
        EXPECT_EQ(recorder.audioSent.back(), 640 * i);
        ASSERT_FALSE(recorder.queueStatus.empty());
        EXPECT_EQ(recorder.queueStatus.back(), provider.queueSnapshot());
    }
    ASSERT_TRUE(runUntil([&] { return server.connection().audio.size() == 3 * 640; }));
    const RelayConnectionRecord record = server.connection();
    // Each packet travels as its own frame, because the upload was idle when it arrived.
    EXPECT_EQ(record.frameSizes, (QList<qsizetype> { 640, 640, 640 }));
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join('\n').toStdString();
}

TEST(SonvelaBackendProviderTest, StopDrainsThenSendsStopAndStoppedClosesWithGoingAway)
{
    LoopbackRelayServer server;
    server.setStopReply({});
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);

    // 16000 samples are 32000 bytes, a whole number of milliseconds, so all of it is accepted.
    provider.sendAudio(quietPCM(16000), std::nullopt, std::nullopt);
    auto stop = startStop(provider, std::nullopt);
    // Audio after stop is dropped; a second stop returns false at once.
    provider.sendAudio(quietPCM(1600), std::nullopt, std::nullopt);
    auto second = startStop(provider, std::nullopt);
    EXPECT_TRUE(second->finished);
    EXPECT_FALSE(second->drained);

    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    // Acceptance stays at 32000, showing the 1600 samples sent after stop were dropped.
    EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 32000);
    EXPECT_EQ(recorder.count(TranslationEvent::Kind::closed), 0); // stop does not wait for "stopped"
    ASSERT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.stopReceived; }); }));

    // The last captions still arrive, then "stopped" closes the connection.
    server.perform({ RelayAction::caption("tail", "尾", true), RelayAction::stopped() });
    ASSERT_TRUE(runUntil([&] { return recorder.count(TranslationEvent::Kind::closed) == 1; }));
    EXPECT_EQ(recorder.events.back(), TranslationEvent::closed());
    EXPECT_EQ(recorder.sentences().size(), 1u);
    EXPECT_TRUE(closedWithGoingAway(server));
    const RelayConnectionRecord record = server.connection();
    EXPECT_EQ(record.audio.size(), 32000);
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join('\n').toStdString();
    EXPECT_TRUE(recorder.failures.isEmpty());

    // Once the connection has closed, stop again finishes at once without draining.
    auto afterClose = startStop(provider, std::nullopt);
    EXPECT_TRUE(afterClose->finished);
    EXPECT_FALSE(afterClose->drained);
}

TEST(SonvelaBackendProviderTest, StopWithoutAConnectionReturnsFalse)
{
    SonvelaBackendProvider provider;
    auto stop = startStop(provider, 8.0);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_FALSE(stop->drained);
    provider.sendAudio(quietPCM(320), std::nullopt, std::nullopt);
    // Without a connection, audio is dropped before any counter moves, leaving the snapshot at its
    // default.
    EXPECT_EQ(provider.queueSnapshot(), AudioQueueSnapshot {});
}

TEST(SonvelaBackendProviderTest, RelayErrorsEndTheSessionWithTheirText)
{
    LoopbackRelayServer server;
    // Error codes map through errorText, the quota_exhausted message has its own text, and any
    // transport problem (invalid JSON, a close with any code including normal, or an abort) gives
    // the interruption text.
    const std::pair<RelayAction, const char16_t*> table[] = {
        { RelayAction::error("service_limit_reached"), u"服务翻译上限已达到，请联系管理员" },
        { RelayAction::error("service_busy"), u"当前同时翻译人数已满，请稍后再试" },
        { RelayAction::error("service_paused"), u"管理员已暂停翻译服务" },
        { RelayAction::error("session_active"), u"此账户已有一个翻译会话在进行" },
        { RelayAction::error("quota_exhausted"), u"可用翻译时长已用完" },
        { RelayAction::error("content_check_blocked"), u"翻译内容检查未通过；请切换片段后重试" },
        { RelayAction::error("translator_unavailable"), u"翻译服务暂时不可用" },
        { RelayAction::error("unauthorized"), u"登录已过期，请重新登录" },
        { RelayAction::error("rate_limited"), u"翻译服务暂时出错（rate_limited）" },
        { RelayAction::error("Service_Busy"), u"翻译服务暂时出错（Service_Busy）" },
        { RelayAction::errorWithoutCode(), u"翻译服务暂时出错（unknown）" },
        { RelayAction::rawText(R"({"type":"error","code":503})"), u"翻译服务暂时出错（unknown）" },
        { RelayAction::quotaExhausted(), u"可用翻译时长已用完，请查看账户额度" },
        { RelayAction::rawText("hello"), kInterruptedRetry },
        { RelayAction::close(QWebSocketProtocol::CloseCodeAbnormalDisconnection), kInterruptedRetry },
        { RelayAction::close(QWebSocketProtocol::CloseCodeNormal), kInterruptedRetry },
        { RelayAction::abort(), kInterruptedRetry },
    };
    int index = 0;
    for (const auto& [action, text] : table) {
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        connectStreaming(provider, server, recorder);
        const size_t eventsBefore = recorder.events.size();
        server.perform(action);
        ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); })) << index;
        // Only text actions leave the socket open for the provider to close, so a going-away close
        // from the provider is expected only for them; closes and aborts end the connection from
        // the relay side.
        if (action.kind == RelayAction::Kind::text) {
            EXPECT_TRUE(closedWithGoingAway(server)) << index;
        }
        // The connection is closed: nothing else is reported, and audio and stop are refused.
        server.perform(RelayAction::caption("after", "后", true));
        provider.sendAudio(quietPCM(320), std::nullopt, std::nullopt);
        auto stop = startStop(provider, std::nullopt);
        runFor(30);
        EXPECT_EQ(recorder.failures, QStringList { QString::fromUtf16(text) }) << index;
        EXPECT_EQ(recorder.events.size(), eventsBefore) << index;
        EXPECT_TRUE(stop->finished && !stop->drained) << index;
        // acceptedBytes stays 0 because this session accepted no audio before the error and
        // refuses it after.
        EXPECT_EQ(provider.queueSnapshot().acceptedBytes, 0) << index;
        ++index;
    }
}

TEST(SonvelaBackendProviderTest, FailuresWhileConnectingThrowAndSomeAreAlsoReported)
{
    LoopbackRelayServer server;
    struct Case {
        QList<RelayAction> startReply;
        const char16_t* thrown;
        std::optional<QString> reported;
        int closedEvents;
    };
    // thrown is what connect returns and reported is what reaches the recorder. Relay errors are
    // both thrown and reported with the same text. Quota exhaustion and stopped throw the
    // cancelled text, and stopped reports only a closed event. Transport failures throw the short
    // interrupted text while reporting the retry variant.
    const Case table[] = {
        { { RelayAction::error("session_active") }, u"此账户已有一个翻译会话在进行", "此账户已有一个翻译会话在进行", 0 },
        { { RelayAction::error("translator_unavailable") }, u"翻译服务暂时不可用", "翻译服务暂时不可用", 0 },
        { { RelayAction::quotaExhausted() }, kCancelled, "可用翻译时长已用完，请查看账户额度", 0 },
        { { RelayAction::stopped() }, kCancelled, std::nullopt, 1 },
        { { RelayAction::rawText("not json") }, kInterrupted, QString::fromUtf16(kInterruptedRetry), 0 },
        { { RelayAction::close(QWebSocketProtocol::CloseCodeGoingAway) }, kInterrupted,
            QString::fromUtf16(kInterruptedRetry), 0 },
        { { RelayAction::abort() }, kInterrupted, QString::fromUtf16(kInterruptedRetry), 0 },
    };
    int index = 0;
    for (const Case& c : table) {
        // setStartReply replaces the server's answer to start, so ready is never sent in these
        // cases.
        server.setStartReply(c.startReply);
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        EXPECT_EQ(connectNow(provider, relayConfiguration(server.serverURL()), recorder), QString::fromUtf16(c.thrown))
            << index;
        runFor(30);
        EXPECT_EQ(recorder.failures, c.reported ? QStringList { *c.reported } : QStringList {}) << index;
        EXPECT_EQ(recorder.count(TranslationEvent::Kind::closed), c.closedEvents) << index;
        EXPECT_EQ(recorder.count(TranslationEvent::Kind::connected), 0) << index;
        ++index;
    }
}

TEST(SonvelaBackendProviderTest, CancelDuringConnectThrowsAndReportsNothing)
{
    LoopbackRelayServer server;
    server.setStartReply({}); // the relay never answers "start"

    // Once "start" has gone out …
    {
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        auto outcome = startConnect(provider, relayConfiguration(server.serverURL()), recorder);
        // Waiting for start proves the socket opened before cancel is called.
        ASSERT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.start.has_value(); }); }));
        EXPECT_FALSE(outcome->finished);
        // Audio offered while connect waits has nowhere to go: dropped, no counter moves.
        provider.sendInitialAudio(quietPCM(1600));
        provider.sendAudio(quietPCM(1600), 1.0, 0.1);
        EXPECT_EQ(provider.queueSnapshot(), AudioQueueSnapshot {});
        provider.cancel();
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(outcome->error, QString::fromUtf16(kCancelled));
        // cancel closes the socket from the provider side with going away.
        EXPECT_TRUE(closedWithGoingAway(server));
        // A late "ready" on the abandoned connection changes nothing.
        server.perform(RelayAction::ready());
        runFor(50);
        EXPECT_EQ(recorder.reportCount(), 0u);
        // No audio frame ever reached the relay.
        EXPECT_TRUE(server.connection().frameSizes.isEmpty());
    }
    // … and before the socket has even opened.
    {
        ProviderRecorder recorder;
        SonvelaBackendProvider provider;
        auto outcome = startConnect(provider, relayConfiguration(server.serverURL()), recorder);
        // cancel comes straight after startConnect, before any turn of the event loop lets the
        // socket open.
        provider.cancel();
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(outcome->error, QString::fromUtf16(kCancelled));
        runFor(50);
        EXPECT_EQ(recorder.reportCount(), 0u);
    }
    // … and when the provider is dropped while connecting.
    {
        ProviderRecorder recorder;
        auto provider = std::make_unique<SonvelaBackendProvider>();
        auto outcome = startConnect(*provider, relayConfiguration(server.serverURL()), recorder);
        runFor(20);
        // Destroying the provider while connect is pending still finishes the outcome, with the
        // cancelled text and no report.
        provider.reset();
        ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
        EXPECT_EQ(outcome->error, QString::fromUtf16(kCancelled));
        EXPECT_EQ(recorder.reportCount(), 0u);
    }
}

TEST(SonvelaBackendProviderTest, NothingIsReportedAfterCancel)
{
    LoopbackRelayServer server;
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);
    provider.sendAudio(quietPCM(8000), std::nullopt, std::nullopt);
    const size_t before = recorder.reportCount();
    provider.cancel();
    // A repeated cancel reports nothing further.
    provider.cancel();
    EXPECT_TRUE(closedWithGoingAway(server));
    // Messages the relay sends after cancel are not reported.
    server.perform({ RelayAction::caption("x", "x", true), RelayAction::error("service_busy"), RelayAction::stopped() });
    provider.sendAudio(quietPCM(8000), std::nullopt, std::nullopt);
    // Stop after cancel finishes at once without draining, even with a limit.
    auto stop = startStop(provider, 1.0);
    runFor(100);
    EXPECT_TRUE(stop->finished && !stop->drained);
    EXPECT_EQ(recorder.reportCount(), before);
}

TEST(SonvelaBackendProviderTest, TransportFailureWhileStoppingIsNotReported)
{
    LoopbackRelayServer server;
    server.setStopReply({});
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);
    provider.sendAudio(quietPCM(3200), std::nullopt, std::nullopt);
    auto stop = startStop(provider, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);

    // Once stop has drained, a later abort counts as an expected end: no failure and no closed
    // event.
    server.perform(RelayAction::abort());
    runFor(200);
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_EQ(recorder.count(TranslationEvent::Kind::closed), 0);
}

TEST(SonvelaBackendProviderTest, ReadyTimeOutCancelsTheConnection)
{
    LoopbackRelayServer server;
    server.setStartReply({});
    ProviderRecorder recorder;
    SonvelaBackendProvider::Options options;
    // The relay never answers start, so after 0.3 s connect throws the timeout text and closes the
    // socket with going away.
    options.readyTimeoutSeconds = 0.3;
    SonvelaBackendProvider provider(options);
    EXPECT_EQ(connectNow(provider, relayConfiguration(server.serverURL()), recorder), u"连接超时，请检查网络");
    EXPECT_TRUE(closedWithGoingAway(server));
    EXPECT_EQ(recorder.reportCount(), 0u);
}

TEST(SonvelaBackendProviderTest, RefusesARelayWhoseCertificateCannotBeVerified)
{
    // The secure server presents the loopback certificate and gives an https URL.
    LoopbackRelayServer server(LoopbackRelayServer::Options { .secure = true });
    ASSERT_EQ(server.serverURL().scheme(), "https");

    // Control: a client that trusts the loopback certificate gets through, so the relay speaks TLS.
    {
        QFile certificate(QStringLiteral(SONVELA_FIXTURES_DIR "/loopback-relay-tls/certificate.pem"));
        ASSERT_TRUE(certificate.open(QIODevice::ReadOnly));
        QSslConfiguration trusting = QSslConfiguration::defaultConfiguration();
        trusting.addCaCertificate(QSslCertificate(&certificate, QSsl::Pem));
        QWebSocket client;
        client.setSslConfiguration(trusting);
        QUrl url = server.serverURL();
        // A raw QWebSocket needs the wss scheme instead of the server's https.
        url.setScheme("wss");
        client.open(url);
        ASSERT_TRUE(runUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
        client.close(QWebSocketProtocol::CloseCodeGoingAway);
        // The control client is connection one, so a count still at one later shows the provider's
        // handshake never completed.
        ASSERT_TRUE(runUntil([&] { return server.connectionCount() == 1; }));
    }

    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    // The provider is given no extra CA, so the loopback certificate fails verification: connect
    // throws the short interrupted text and reports the retry variant.
    EXPECT_EQ(connectNow(provider, relayConfiguration(server.serverURL()), recorder), QString::fromUtf16(kInterrupted));
    EXPECT_EQ(recorder.failures, QStringList { QString::fromUtf16(kInterruptedRetry) });
    runFor(50);
    EXPECT_EQ(server.connectionCount(), 1); // the provider never got past the TLS handshake
}

TEST(SonvelaBackendProviderTest, ASecondConnectLetsTheFirstConnectionGo)
{
    LoopbackRelayServer server;
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    connectStreaming(provider, server, recorder);
    ProviderRecorder second;
    // Connecting again on the same provider, with a new recorder, closes the first connection with
    // going away.
    ASSERT_EQ(connectNow(provider, relayConfiguration(server.serverURL()), second), std::nullopt);
    EXPECT_TRUE(closedWithGoingAway(server, 0));
    EXPECT_EQ(server.connectionCount(), 2);

    provider.sendAudio(quietPCM(1600), std::nullopt, std::nullopt);
    // 1600 samples are 3200 bytes, and they reach only the second connection, index 1.
    ASSERT_TRUE(runUntil([&] { return provider.queueSnapshot().sentBytes == 3200; }));
    EXPECT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.audio.size() == 3200; }, 1); }));
    EXPECT_EQ(server.connection(0).audio.size(), 0);
    EXPECT_EQ(recorder.reportCount(), 1u); // only the first connection's connected
    EXPECT_TRUE(second.failures.isEmpty());
}

TEST(SonvelaBackendProviderTest, StopOvertakenByANewConnectLeavesTheNewConnectionAlone)
{
    LoopbackRelayServer server;
    ProviderRecorder recorder;
    SonvelaBackendProvider::Options options;
    options.defaultDrainSeconds = 1.0; // the old stop's watchdog would fire during the test
    SonvelaBackendProvider provider(options);
    connectStreaming(provider, server, recorder);

    // The stop waits for the send task to end; the new connect comes before it resumes.
    auto stop = startStop(provider, std::nullopt);
    ProviderRecorder second;
    auto connected = startConnect(provider, relayConfiguration(server.serverURL()), second);
    // The stop does not drain, because the new connect replaced the connection it was draining.
    ASSERT_TRUE(runUntil([&] { return stop->finished && connected->finished; }));
    EXPECT_FALSE(stop->drained);
    EXPECT_EQ(connected->error, std::nullopt);

    // 1500 ms passes the old stop's 1 s watchdog, showing it neither closes nor stops the new
    // connection.
    runFor(1500);
    EXPECT_EQ(server.connectionCount(), 2);
    EXPECT_TRUE(server.check([](const RelayConnectionRecord& r) { return !r.disconnected && !r.stopReceived; }, 1));
    provider.sendAudio(quietPCM(1600), std::nullopt, std::nullopt);
    EXPECT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.audio.size() == 3200; }, 1); }));
    EXPECT_TRUE(second.failures.isEmpty());
    EXPECT_TRUE(recorder.failures.isEmpty());
}
