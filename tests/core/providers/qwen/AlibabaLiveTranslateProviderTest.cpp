/*
 * Tests the live-translate provider against a loopback service on the same machine. Each test
 * points the provider's Options at the LoopbackQwenServer and connects through the harness helpers
 * (connectNow, startConnect, startStop). It then scripts what the service sends with QwenAction
 * lists. Results are checked two ways: what the provider reported is read from a QwenRecorder, and
 * what the service saw is read from its connection records. The fixture shares one server, one
 * recorder, a fake uptime `now` that every provider it makes reads, and the provider under test.
 * Table-driven tests build one provider per row on the stack against the same server, each with
 * its own recorder.
 */
#include "support/qwen/QwenProviderHarness.h"
#include "support/websocket/ThrottledTcpRelay.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <gtest/gtest.h>

#include <iostream>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Expected when the transport or the stream breaks: non-JSON replies, a close or abort by the
// service, an oversized message, or a refused TLS peer.
constexpr auto kInterrupted = u"阿里云实时连接中断";
// Expected from a connect that was still waiting when it was cancelled or taken over by a second
// connect.
constexpr auto kCancelled = u"阿里云连接已取消";
// Reported when the drain watchdog cuts a stalled upload; it is also the prefix of
// backlogOverflowMessage.
constexpr auto kSendFailed = u"阿里云音频发送失败";

// Scripted JSON events go through rawText, the same action used for malformed payloads, so
// well-formed and broken messages reach the provider by one path.
QwenAction textEvent(const char* json)
{
    return QwenAction::rawText(QString::fromUtf8(json));
}

class AlibabaLiveTranslateProviderTest : public ::testing::Test {
protected:
    // Options default to loopbackOptions(server), but uptime is overridden even when options are
    // passed in. Assigning `provider` destroys any provider made earlier, so a loop that calls
    // make again starts from a fresh one.
    AlibabaLiveTranslateProvider& make(const QString& model = AlibabaLiveTranslateProvider::modelID.toString(),
        std::optional<AlibabaLiveTranslateProvider::Options> options = std::nullopt)
    {
        AlibabaLiveTranslateProvider::Options chosen = options.value_or(loopbackOptions(server));
        // The lambda reads `now` at each call, not at construction, so a test can move the clock
        // after connecting and see the new value on later sentences.
        chosen.uptime = [this] { return now; };
        provider = std::make_unique<AlibabaLiveTranslateProvider>(model, chosen);
        return *provider;
    }

    // Connects the default model (or the given one) and expects it to succeed.
    void connectStreaming(const QString& model = AlibabaLiveTranslateProvider::modelID.toString())
    {
        make(model);
        // The refusal table rejects the speaker tier with a fixed English source, so it connects
        // with automatic detection; the default model keeps English.
        const SourceLanguage source = model == AlibabaLiveTranslateProvider::model38ID ? SourceLanguage::automatic
                                                                                       : SourceLanguage::english;
        // Asserting inside a helper only leaves the helper; the calling test still carries on.
        ASSERT_EQ(connectNow(*provider, qwenConfiguration(model, source), recorder), std::nullopt);
    }

    // Waits until the service records a disconnect with this close code. It returns false if
    // runUntil gives up first. Here 1000 follows a normal finish, and 1001 follows a cancel, a
    // timeout or a failure.
    bool closedWith(int code) { return closedWith(server, code); }

    static bool closedWith(const LoopbackQwenServer& peer, int code)
    {
        return runUntil([&] {
            return peer.check([code](const QwenConnectionRecord& record) {
                return record.disconnected && record.closeCode == code;
            });
        });
    }

    // Shared by every test and every table row, so per-row servers are only built where different
    // options are needed.
    LoopbackQwenServer server;
    QwenRecorder recorder;
    // The streaming test moves this to 51.25 before the responses arrive, and each sentence then
    // carries 51.25 as its receivedUptime.
    double now = 50.0;
    std::unique_ptr<AlibabaLiveTranslateProvider> provider;
};

// Every row must be refused synchronously with its message, report nothing, and open no
// connection. Rows with the tencent credentials show that a bad model or language is refused
// before the credentials are checked.
TEST_F(AlibabaLiveTranslateProviderTest, RefusesWhatItCannotServeBeforeOpeningAnything)
{
    const QString model = AlibabaLiveTranslateProvider::modelID.toString();
    const QString model38 = AlibabaLiveTranslateProvider::model38ID.toString();
    // Compared against the provider's own message text, so these strings must match it exactly.
    const QString invalid = "Qwen 源语种、字幕语种或模型标识无效";
    const QString keyMissing = "缺少 DASHSCOPE_API_KEY";
    RealtimeProviderConfiguration tencent = qwenConfiguration();
    tencent.authentication.value = RealtimeProviderAuthentication::Tencent { "app", "id", "key" };
    const struct {
        QString providerModel;
        RealtimeProviderConfiguration configuration;
        QString message;
    } table[] = {
        { model38, qwenConfiguration(model38, SourceLanguage::english), invalid },
        { model, qwenConfiguration(model38, SourceLanguage::automatic), invalid },
        { model, qwenConfiguration(model, SourceLanguage::english, "auto"), invalid },
        { model, qwenConfiguration(model, SourceLanguage::english, "ZH"), invalid },
        { "qwen-other", qwenConfiguration("qwen-other"), invalid },
        // The languages and model are checked before the credentials.
        { model38, tencent, invalid },
        { model, tencent, keyMissing },
        { model, qwenConfiguration(model, SourceLanguage::english, "zh", ""), keyMissing },
        { model, qwenConfiguration(model, SourceLanguage::english, "zh", "sk\r\nX-Injected: 1"), keyMissing },
        { model, qwenConfiguration(model, SourceLanguage::english, "zh", "sk", "", "cn-shanghai"),
            "DASHSCOPE_REGION 仅支持 cn-beijing 或 ap-southeast-1" },
        { model, qwenConfiguration(model, SourceLanguage::english, "zh", "sk", "ws_1", "cn-beijing"),
            "DASHSCOPE_WORKSPACE_ID 格式无效" },
    };
    // Each row uses a fresh provider and recorder so no state carries over between rows.
    for (const auto& row : table) {
        QwenRecorder rowRecorder;
        AlibabaLiveTranslateProvider rowProvider(row.providerModel, loopbackOptions(server));
        EXPECT_EQ(connectNow(rowProvider, row.configuration, rowRecorder), row.message);
        EXPECT_EQ(rowRecorder.reportCount(), 0u);
    }
    // Gives any connection that was opened anyway time to reach the service before the count is
    // checked.
    runFor(50);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(AlibabaLiveTranslateProviderTest, StreamsTheDefaultModelFromSessionSetUpToTheServicesFinish)
{
    make();
    // startConnect is used instead of connectNow so eventsAtReturn can show the connected event
    // came before connect returned.
    auto outcome = startConnect(*provider, qwenConfiguration(), recorder);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    ASSERT_EQ(outcome->error, std::nullopt);
    // The confirmation is announced before connect returns.
    EXPECT_EQ(outcome->eventsAtReturn, 1u);
    EXPECT_EQ(recorder.events.front(), TranslationEvent::connected());
    EXPECT_EQ(recorder.diagnosticNames(), QStringList { "session_updated" });

    QwenConnectionRecord opened = server.connection();
    EXPECT_EQ(opened.path, "/api-ws/v1/realtime");
    EXPECT_EQ(opened.query, "model=qwen3.5-livetranslate-flash-realtime");
    EXPECT_EQ(opened.header("Authorization"), QByteArray("Bearer sk-loopback-key"));
    ASSERT_EQ(opened.sessionUpdates.size(), 1);
    EXPECT_EQ(opened.sessionUpdates[0], QwenWireProtocol::sessionUpdate("en", "zh"));

    // pcmChunk(320) yields 640 bytes (three chunks are accepted as 1920), which is 20 ms at 32
    // bytes per millisecond.
    const QByteArray a = pcmChunk(320, 1), b = pcmChunk(320, 2), c = pcmChunk(320, 3);
    provider->sendInitialAudio(a);
    provider->sendAudio(b, 12.0, 0.5);
    provider->sendAudio(c, std::nullopt, std::nullopt);
    // Accepted bytes count as soon as sendAudio returns, whether or not they have been sent yet.
    EXPECT_EQ(provider->queueSnapshot().acceptedBytes, 1920);
    ASSERT_TRUE(runUntil([&] { return recorder.audioSent.size() == 3; }));
    // audioSent holds the running total after each send: 640, then 1280, then 1920.
    EXPECT_EQ(recorder.audioSent, (std::vector<int64_t> { 640, 1280, 1920 }));
    // lastSendCallMs is copied from the actual snapshot because it is a timestamp; only the
    // accepted and sent totals are pinned.
    EXPECT_EQ(recorder.queueStatus.back(), (AudioQueueSnapshot { 1920, 1920, recorder.queueStatus.back().lastSendCallMs }));
    EXPECT_TRUE(recorder.queueStatus.back().lastSendCallMs.has_value());
    ASSERT_TRUE(runUntil([&] { return server.connection().chunkSizes.size() == 3; }));
    EXPECT_EQ(server.connection().audio, a + b + c);

    // The responses are dated by the audio sent before them: 1920 bytes / 32 = 60 ms, which is the
    // startTime expected below.
    now = 51.25;
    // The transcription's text plus stash becomes the source "Good morning". The
    // response.text.text event's text plus stash gives the same target as the done event, so both
    // sentences read alike and neither is final.
    server.perform({ textEvent(R"({"type":"response.created","response":{"id":"r1"}})"),
        textEvent(R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i1","text":"Good","stash":" morning"})"),
        textEvent(R"({"type":"response.text.text","response_id":"r1","text":"早","stash":"上好"})"),
        textEvent(R"({"type":"response.text.done","response_id":"r1","text":"早上好"})") });
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 2; }));

    // response.done with status completed gives the third, final sentence. Then session.finished
    // lets the stop drain and close with 1000.
    server.setFinishReply({ textEvent(R"({"type":"response.done","response":{"id":"r1","status":"completed"}})"),
        QwenAction::sessionFinished() });
    auto stopped = startStop(*provider, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stopped->finished; }));
    EXPECT_TRUE(stopped->drained);
    ASSERT_TRUE(closedWith(1000));
    EXPECT_EQ(server.connection().finishCount, 1);
    EXPECT_EQ(server.connection().violations, QStringList {});

    std::vector<std::tuple<QString, QString, bool, int64_t, double>> sentences;
    for (const TranslationSentence& sentence : recorder.sentences())
        sentences.emplace_back(sentence.id, sentence.targetText, sentence.isFinal, sentence.startTime, sentence.receivedUptime);
    EXPECT_EQ(sentences, (std::vector<std::tuple<QString, QString, bool, int64_t, double>> {
                             { "r1", "早上好", false, 60, 51.25 }, { "r1", "早上好", false, 60, 51.25 },
                             { "r1", "早上好", true, 60, 51.25 } }));
    ASSERT_EQ(recorder.sourceUpdates.size(), 1u);
    EXPECT_EQ(recorder.sourceUpdates[0].text, "Good morning");
    EXPECT_EQ(recorder.events.back(), TranslationEvent::closed());
    EXPECT_EQ(recorder.count(TranslationEvent::Kind::closed), 1);
    EXPECT_TRUE(recorder.failures.isEmpty());
    EXPECT_EQ(recorder.foreignReports, 0);

    // A stop after the connection has closed finishes without draining.
    auto again = startStop(*provider, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return again->finished; }));
    EXPECT_FALSE(again->drained);
}

TEST_F(AlibabaLiveTranslateProviderTest, SpeakerTierConfirmsSpeakerDetectionAndAttributesSpeakers)
{
    // Besides tier-specific values, this confirms the 3.8 session update takes only the target
    // language.
    connectStreaming(AlibabaLiveTranslateProvider::model38ID.toString());
    const QwenConnectionRecord opened = server.connection();
    EXPECT_EQ(opened.query, "model=qwen3.8-livetranslate-flash-realtime");
    ASSERT_EQ(opened.sessionUpdates.size(), 1);
    EXPECT_EQ(opened.sessionUpdates[0], QwenWireProtocol::sessionUpdate38("zh"));

    // speech_started gives a source item its speaker_id, and conversation.item.created ties output
    // item out1 to src1 through previous_item_id. That link is how each response gets its speaker.
    // Deltas accumulate into "你" then "你好" for r1, and response.done makes r1 final.
    server.perform({ textEvent(R"({"type":"input_audio_buffer.speech_started","item_id":"src1","speaker_id":1})"),
        textEvent(R"({"type":"conversation.item.created","previous_item_id":"src1","item":{"id":"out1","role":"assistant"}})"),
        textEvent(R"({"type":"response.text.delta","response_id":"r1","item_id":"out1","delta":"你"})"),
        textEvent(R"({"type":"response.text.delta","response_id":"r1","item_id":"out1","delta":"好"})"),
        textEvent(R"({"type":"response.done","response":{"id":"r1","status":"completed"}})"),
        textEvent(R"({"type":"input_audio_buffer.speech_started","item_id":"src2","speaker_id":2})"),
        textEvent(R"({"type":"conversation.item.created","previous_item_id":"src2","item":{"id":"out2","role":"assistant"}})"),
        textEvent(R"({"type":"response.text.delta","response_id":"r2","item_id":"out2","delta":"再见"})") });
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 4; }));
    std::vector<std::tuple<QString, QString, bool, std::optional<int64_t>>> sentences;
    for (const TranslationSentence& sentence : recorder.sentences())
        sentences.emplace_back(sentence.id, sentence.targetText, sentence.isFinal, sentence.speakerID);
    EXPECT_EQ(sentences, (std::vector<std::tuple<QString, QString, bool, std::optional<int64_t>>> {
                             { "r1", "你", false, 1 }, { "r1", "你好", false, 1 }, { "r1", "你好", true, 1 },
                             { "r2", "再见", false, 2 } }));
    EXPECT_TRUE(recorder.failures.isEmpty());
}

// Audio is refused in four cases: while the session update is unanswered, when the chunk is empty,
// after a stop began, and after cancel. The queue stays at its default and the service gets no
// chunks.
TEST_F(AlibabaLiveTranslateProviderTest, AudioOutsideTheStreamingStateIsNotAccepted)
{
    make();
    server.setSessionUpdateReply({});
    auto outcome = startConnect(*provider, qwenConfiguration(), recorder);
    ASSERT_TRUE(runUntil([&] { return server.connection().sessionUpdates.size() == 1; }));
    provider->sendAudio(pcmChunk(320), std::nullopt, std::nullopt); // before connect returned
    server.perform(QwenAction::echoSession());
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    ASSERT_EQ(outcome->error, std::nullopt);
    provider->sendAudio(QByteArray(), std::nullopt, std::nullopt); // empty
    EXPECT_EQ(provider->queueSnapshot(), AudioQueueSnapshot {});

    // With no answer to the finish, the stop still reports drained because nothing was queued. The
    // later cancel is what closes the connection with 1001.
    server.setFinishReply({});
    auto stopped = startStop(*provider, std::nullopt);
    provider->sendAudio(pcmChunk(320), std::nullopt, std::nullopt); // after stop began
    ASSERT_TRUE(runUntil([&] { return stopped->finished; }));
    EXPECT_TRUE(stopped->drained);
    provider->cancel();
    provider->sendInitialAudio(pcmChunk(320)); // after cancel
    EXPECT_EQ(provider->queueSnapshot(), AudioQueueSnapshot {});
    ASSERT_TRUE(closedWith(1001));
    EXPECT_TRUE(server.connection().chunkSizes.isEmpty());
    // The finish was sent once even though the service never answered it.
    EXPECT_EQ(server.connection().finishCount, 1);
    EXPECT_TRUE(recorder.audioSent.empty());
    EXPECT_TRUE(recorder.failures.isEmpty());
}

// Each failure of a connect still awaiting session confirmation ends that connect with its message
// as the returned error, and nothing goes to the callbacks.
TEST_F(AlibabaLiveTranslateProviderTest, AWaitingConnectEndsWithOneThrownFailure)
{
    const struct {
        const char* name;
        QList<QwenAction> sessionUpdateReply;
        bool cancel;
        QString message;
    } table[] = {
        { "service error", { QwenAction::error("InvalidApiKey") }, false, "阿里云实时接口错误：InvalidApiKey" },
        { "unconfirmed session",
            { textEvent(R"({"type":"session.updated","session":{"translation":{"language":"en"},"modalities":["text"],"sample_rate":16000}})") },
            false, "Qwen 会话未确认所选字幕语种、纯文本或 16 kHz 输入" },
        { "not JSON", { QwenAction::rawText("<html>busy</html>") }, false, QString::fromUtf16(kInterrupted) },
        { "closed by the service", { QwenAction::close(QWebSocketProtocol::CloseCodeAbnormalDisconnection) }, false,
            QString::fromUtf16(kInterrupted) },
        { "cancelled", {}, true, QString::fromUtf16(kCancelled) },
    };
    for (const auto& row : table) {
        // The reply stays set on the shared server for the row's whole connection.
        server.setSessionUpdateReply(row.sessionUpdateReply);
        QwenRecorder rowRecorder;
        AlibabaLiveTranslateProvider rowProvider(AlibabaLiveTranslateProvider::modelID.toString(), loopbackOptions(server));
        auto outcome = startConnect(rowProvider, qwenConfiguration(), rowRecorder);
        // Cancelling only after the service holds the session update makes this a cancel of a
        // waiting connect, not of the opening.
        if (row.cancel) {
            ASSERT_TRUE(runUntil([&] { return server.connection().sessionUpdates.size() == 1; }));
            rowProvider.cancel();
        }
        ASSERT_TRUE(runUntil([&] { return outcome->finished; })) << row.name;
        EXPECT_EQ(outcome->error, row.message) << row.name;
        // A later failure reports nothing more.
        server.perform(QwenAction::error("Again"));
        // Gives the late error time to arrive; neither a failure nor a connected event may follow.
        runFor(50);
        EXPECT_TRUE(rowRecorder.failures.isEmpty()) << row.name;
        EXPECT_EQ(rowRecorder.count(TranslationEvent::Kind::connected), 0) << row.name;
    }
}

// The limit runs from the opening: on a busy machine it can pass before the socket is even open, and a
// socket still opening is dropped without a close frame. So the limit doubles until the service has had
// the session update before the limit passed; that connection is then closed with 1001.
TEST_F(AlibabaLiveTranslateProviderTest, HandshakeTimesOutAndClosesWithGoingAway)
{
    // With no reply to the session update, connect can only end by its handshake limit.
    server.setSessionUpdateReply({});
    bool waitedForConfirmation = false;
    // Limits tried are 0.3, 0.6, 1.2, 2.4, 4.8 and 9.6 s; the next, 19.2, fails the bound, so six
    // tries at most.
    for (double limit = 0.3; limit < 10 && !waitedForConfirmation; limit *= 2) {
        SCOPED_TRACE(limit);
        AlibabaLiveTranslateProvider::Options options = loopbackOptions(server);
        options.handshakeTimeoutSeconds = limit;
        make(AlibabaLiveTranslateProvider::modelID.toString(), options);
        // make replaced the provider, so the recorder is reset to count only this try's reports.
        recorder = QwenRecorder();
        const int connectionsBefore = server.connectionCount();
        EXPECT_EQ(connectNow(*provider, qwenConfiguration(), recorder), "阿里云实时接口握手超时");
        EXPECT_EQ(recorder.reportCount(), 0u);
        // The limit passed before the socket reached the service, so the next, doubled limit is
        // tried.
        if (server.connectionCount() == connectionsBefore)
            continue;
        // The connection has ended when its record says so; it had the session update if the socket was open.
        ASSERT_TRUE(runUntil([&] { return server.connection().disconnected; }));
        waitedForConfirmation = server.connection().sessionUpdates.size() == 1;
        if (waitedForConfirmation) {
            EXPECT_EQ(server.connection().closeCode, 1001);
        }
    }
    EXPECT_TRUE(waitedForConfirmation);
}

TEST_F(AlibabaLiveTranslateProviderTest, AnUntrustedServiceIsRefused)
{
    // Only the hosts come from the loopback service; everything else in Options stays default.
    // Connect then fails with kInterrupted before any session update and leaves a transport error
    // code behind.
    AlibabaLiveTranslateProvider::Options options;
    options.hosts = server.hosts();
    make(AlibabaLiveTranslateProvider::modelID.toString(), options);
    EXPECT_EQ(connectNow(*provider, qwenConfiguration(), recorder), QString::fromUtf16(kInterrupted));
    EXPECT_TRUE(server.connection().sessionUpdates.isEmpty());
    EXPECT_TRUE(provider->lastTransportErrorCode().has_value());
}

// After a good connect, each row's bad input must produce exactly one failure, keep the sentences
// already delivered, drop everything after it, and stop audio from being accepted.
TEST_F(AlibabaLiveTranslateProviderTest, BadInputAfterConnectFailsOnceAndKeepsWhatWasDelivered)
{
    const struct {
        const char* name;
        QList<QwenAction> actions;
        QString message;
    } table[] = {
        { "not JSON", { QwenAction::rawText("not json at all"), QwenAction::error("Late") }, QString::fromUtf16(kInterrupted) },
        { "closed mid-stream", { QwenAction::close(QWebSocketProtocol::CloseCodeNormal) }, QString::fromUtf16(kInterrupted) },
        { "dropped mid-stream", { QwenAction::abort() }, QString::fromUtf16(kInterrupted) },
        { "service error", { QwenAction::error("Throttling"), QwenAction::error("Second") }, "阿里云实时接口错误：Throttling" },
        { "failed response",
            { textEvent(R"({"type":"response.done","response":{"id":"r9","status":"failed"}})") }, "阿里云翻译响应失败" },
        { "oversized message",
            { QwenAction::rawText(R"({"type":"response.text.text","response_id":"r3","text":")" + QString(5 * 1024 * 1024, u'x') + R"("})") },
            QString::fromUtf16(kInterrupted) },
    };
    for (const auto& row : table) {
        QwenRecorder rowRecorder;
        AlibabaLiveTranslateProvider rowProvider(AlibabaLiveTranslateProvider::modelID.toString(), loopbackOptions(server));
        ASSERT_EQ(connectNow(rowProvider, qwenConfiguration(), rowRecorder), std::nullopt) << row.name;
        // "[1,2,3]" and "7" are valid JSON but not objects; they sit between the two good events
        // and must cause no failure, or the single-failure check below would fail.
        server.perform({ textEvent(R"({"type":"response.text.text","response_id":"r1","text":"一句"})"),
            QwenAction::rawText("[1,2,3]"), QwenAction::rawText("7"),
            textEvent(R"({"type":"response.text.done","response_id":"r1","text":"一句话"})") });
        ASSERT_TRUE(runUntil([&] { return rowRecorder.sentences().size() == 2; })) << row.name;
        QList<QwenAction> actions = row.actions;
        // Appended after every row's input; if its text ever shows up, the provider kept reading
        // past the failure.
        actions += textEvent(R"({"type":"response.text.text","response_id":"r2","text":"不该出现"})");
        server.perform(actions);
        // The oversized message takes the service thread and the socket seconds to write and read in a
        // sanitizer build on a busy machine.
        ASSERT_TRUE(runUntil([&] { return !rowRecorder.failures.isEmpty(); }, 30000)) << row.name;
        runFor(100);
        EXPECT_EQ(rowRecorder.failures, QStringList { row.message }) << row.name;
        QStringList texts;
        for (const TranslationSentence& sentence : rowRecorder.sentences())
            texts.append(sentence.targetText);
        EXPECT_EQ(texts, (QStringList { "一句", "一句话" })) << row.name;
        rowProvider.sendAudio(pcmChunk(320), std::nullopt, std::nullopt);
        // After the failure the provider no longer accepts audio, so acceptedBytes stays 0.
        EXPECT_EQ(rowProvider.queueSnapshot().acceptedBytes, 0) << row.name;
    }
}

TEST_F(AlibabaLiveTranslateProviderTest, ResponsesAreDatedByTheAudioSentBeforeThem)
{
    connectStreaming();
    // Four chunks of 16000 bytes each make 64000 bytes, which is 64000 / 32 = 2000 ms of audio.
    for (int i = 0; i < 4; ++i)
        provider->sendAudio(pcmChunk(8000, i), std::nullopt, std::nullopt);
    // The response is sent only after all 64000 bytes are out, so it must be dated at 2000 ms.
    ASSERT_TRUE(runUntil([&] { return !recorder.audioSent.empty() && recorder.audioSent.back() == 64000; }));
    server.perform({ textEvent(R"({"type":"response.text.text","response_id":"late","text":"晚"})") });
    ASSERT_TRUE(runUntil([&] { return recorder.sentences().size() == 1; }));
    EXPECT_EQ(recorder.sentences()[0].startTime, 2000);
    EXPECT_EQ(recorder.sentences()[0].endTime, 2000);
}

TEST_F(AlibabaLiveTranslateProviderTest, ABacklogBeyondItsBoundFailsTheConnection)
{
    connectStreaming();
    const QByteArray second = pcmChunk(16000);
    // Integer division: only as many whole one-second chunks as fit under the bound are offered
    // first.
    const int chunks = static_cast<int>(AlibabaLiveTranslateProvider::maximumWaitingBytes / second.size());
    // Offered in one go, before the send task can take any.
    for (int i = 0; i < chunks; ++i)
        provider->sendAudio(second, std::nullopt, std::nullopt);
    EXPECT_TRUE(recorder.failures.isEmpty());
    // The chunk that would cross the bound fails the connection at once, from inside sendAudio.
    provider->sendAudio(second, std::nullopt, std::nullopt);
    EXPECT_EQ(recorder.failures, QStringList { AlibabaLiveTranslateProvider::backlogOverflowMessage() });
    EXPECT_TRUE(recorder.failures[0].startsWith(QString::fromUtf16(kSendFailed)));
    // This equality holds only when the bound is a whole number of 32000-byte chunks, since the
    // refused chunk adds nothing.
    EXPECT_EQ(provider->queueSnapshot().acceptedBytes, AlibabaLiveTranslateProvider::maximumWaitingBytes);
    EXPECT_TRUE(closedWith(1001));
    runFor(100);
    // The close and the time that follows bring no second failure.
    EXPECT_EQ(recorder.failures.size(), 1);
}

// A link that takes three quarters of the audio, with its base64 and framing: after 24 s of audio at real
// time the stop waits until the backlog has gone through the link, and a drained stop means the audio
// left the machine, all but a few seconds at most (not the 6 s of the backlog). Runs about 30 s.
TEST_F(AlibabaLiveTranslateProviderTest, ADrainedStopOverASlowLinkMeansTheAudioLeft)
{
    // pcmChunk(1600) is 3200 bytes, a tenth of a second of audio.
    const QByteArray tenth = pcmChunk(1600);
    // Each append with its WebSocket header.
    const qsizetype appendBytes
        = QJsonDocument(QwenWireProtocol::audioAppend(tenth)).toJson(QJsonDocument::Compact).size() + 8;
    // Ten appends carry one second of audio, so this rate is three quarters of what real time
    // needs.
    ThrottledTcpRelay relay(server.port(), 0.75 * 10 * static_cast<double>(appendBytes));
    ASSERT_NE(relay.port(), 0);
    AlibabaLiveTranslateProvider::Options options = loopbackOptions(server);
    options.hosts.port = relay.port();
    make(AlibabaLiveTranslateProvider::modelID.toString(), options);
    ASSERT_EQ(connectNow(*provider, qwenConfiguration(), recorder), std::nullopt);

    QElapsedTimer clock;
    clock.start();
    qint64 offered = 0;
    runUntil([&] {
        // Offers follow the wall clock at 32 bytes per millisecond, capped at 24000 ms. At 1050
        // ms, 33600 bytes are due, so ten tenths (32000) have gone and the eleventh waits for 1100
        // ms.
        while (offered + tenth.size() <= std::min<qint64>(clock.elapsed(), 24000) * 32) {
            provider->sendAudio(tenth, std::nullopt, std::nullopt);
            offered += tenth.size();
        }
        return offered >= 24 * 32000 || !recorder.failures.isEmpty();
    }, 30000);
    ASSERT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
    ASSERT_EQ(offered, 24 * 32000);

    // At three quarters of real time, 24 s offered leave about 6 s unsent, which needs about 8 s
    // through the relay, well inside the 20 s limit.
    auto stopped = startStop(*provider, 20.0);
    ASSERT_TRUE(runUntil([&] { return stopped->finished; }, 25000));
    const qint64 arrived = server.connection().audio.size();
    std::cout << "stop " << (stopped->drained ? "drained" : "not drained") << " after " << stopped->seconds
              << " s; arrived " << arrived << " of " << offered << " bytes (" << (offered - arrived) / 32000.0
              << " s of audio missing)\n";
    EXPECT_TRUE(stopped->drained);
    // At most 4 s of audio, 128000 bytes, may be missing.
    EXPECT_LT(offered - arrived, 4 * 32000) << "arrived " << arrived << " of " << offered << " after "
                                            << stopped->seconds << " s of stop";
    EXPECT_TRUE(recorder.failures.isEmpty()) << recorder.failures.join("; ").toStdString();
}

// A peer that stops reading still takes what the kernels of both ends hold of the upload: the server's
// receive buffer, small and fixed here (one left to the kernel is large and may be raised as data waits
// in it), and what the provider's kernel keeps in flight and unsent, a few seconds of audio at most. With
// 20 s offered the upload cannot finish however long the stop waits, so only the watchdog ends it,
// cutting the send in progress. A chunk still unsent after a wait proves nothing of the kind: on a busy
// machine it may not have been written yet, and then goes out within the stop's limit.
TEST_F(AlibabaLiveTranslateProviderTest, TheDrainWatchdogCancelsAStalledUploadAndTheSendFailureIsReported)
{
    LoopbackQwenServer::Options stalledOptions;
    stalledOptions.smallReceiveWindow = true;
    LoopbackQwenServer stalled(stalledOptions);
    make(AlibabaLiveTranslateProvider::modelID.toString(), loopbackOptions(stalled));
    ASSERT_EQ(connectNow(*provider, qwenConfiguration(), recorder), std::nullopt);
    stalled.stallReading();
    const QByteArray chunk = pcmChunk(8000);
    // 40 chunks of 16000 bytes make 640000 bytes, 20 s of audio, far more than the stalled path
    // can absorb.
    for (int i = 0; i < 40; ++i)
        provider->sendAudio(chunk, std::nullopt, std::nullopt);
    const int64_t accepted = provider->queueSnapshot().acceptedBytes;
    ASSERT_EQ(accepted, 40 * chunk.size());
    // The upload is under way on the stalled connection.
    ASSERT_TRUE(runUntil([&] { return provider->queueSnapshot().sentBytes > 0; }));
    // 0.3 s is far too short to drain 20 s of audio, so only the watchdog can end this stop.
    auto stopped = startStop(*provider, 0.3);
    ASSERT_TRUE(runUntil([&] { return stopped->finished; }));
    EXPECT_FALSE(stopped->drained);
    ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }));
    EXPECT_EQ(recorder.failures, QStringList { QString::fromUtf16(kSendFailed) });
    const int64_t sent = provider->queueSnapshot().sentBytes;
    std::cout << "[ figures  ] " << sent << " of " << accepted << " bytes sent into the stalled peer\n";
    EXPECT_LT(sent, accepted);
    // Reading resumes so the service can see the 1001 close; the finish never got out, so
    // finishCount stays 0.
    stalled.resumeReading();
    EXPECT_TRUE(closedWith(stalled, 1001));
    EXPECT_EQ(stalled.connection().finishCount, 0);
    EXPECT_LT(stalled.connection().audio.size(), accepted);
}

// Without the service's "session.finished", the stop limit (given, or the default when none is) still
// ends the connection: the provider cancels itself, closing with 1001, and reports nothing.
TEST_F(AlibabaLiveTranslateProviderTest, AFinishThatNeverComesEndsTheConnectionWhenTheStopLimitPasses)
{
    const struct {
        const char* name;
        std::optional<double> limit;
    } table[] = {
        { "limit given", 0.5 },
        { "default limit", std::nullopt },
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        AlibabaLiveTranslateProvider::Options options = loopbackOptions(server);
        // Both rows end after half a second: one by the given limit, the other by this default.
        options.defaultStopSeconds = 0.5;
        make(AlibabaLiveTranslateProvider::modelID.toString(), options);
        recorder = QwenRecorder();
        ASSERT_EQ(connectNow(*provider, qwenConfiguration(), recorder), std::nullopt);
        // An empty finish reply means session.finished never comes.
        server.setFinishReply({});
        auto stopped = startStop(*provider, row.limit);
        ASSERT_TRUE(runUntil([&] { return stopped->finished; }));
        EXPECT_TRUE(stopped->drained);
        // Reports are counted before the close so that any report the self-cancel adds would show.
        const size_t reports = recorder.reportCount();
        EXPECT_TRUE(closedWith(1001));
        runFor(200);
        EXPECT_EQ(server.connection().finishCount, 1);
        EXPECT_EQ(recorder.reportCount(), reports);
        EXPECT_TRUE(recorder.failures.isEmpty());
        // Ending by the stop limit emits no closed event, unlike a finish the service confirms.
        EXPECT_EQ(recorder.count(TranslationEvent::Kind::closed), 0);
    }
}

TEST_F(AlibabaLiveTranslateProviderTest, CancelWhileStreamingClosesWithGoingAwayAndReportsNothing)
{
    connectStreaming();
    const size_t before = recorder.reportCount();
    provider->cancel();
    // The second cancel must not change the report count.
    provider->cancel();
    EXPECT_TRUE(closedWith(1001));
    runFor(100);
    EXPECT_EQ(recorder.reportCount(), before);
    // Stopping a cancelled provider completes at once: finished is checked without running the
    // loop, and nothing drained.
    auto stopped = startStop(*provider, std::nullopt);
    EXPECT_TRUE(stopped->finished);
    EXPECT_FALSE(stopped->drained);
}

TEST_F(AlibabaLiveTranslateProviderTest, AProviderDroppedInsideItsFailureReportIsLeftAlone)
{
    make();
    RealtimeProviderCallbacks callbacks = recorder.callbacks();
    // This callback destroys the provider while it is still reporting. The test checks the failure
    // is recorded once and the service's connection still ends.
    callbacks.onFailure = [this](const QString& message) {
        recorder.failures.append(message);
        provider.reset();
    };
    auto outcome = std::make_shared<QwenConnectOutcome>();
    // runConnect is called directly so the custom callbacks replace the recorder's own.
    test::detail::runConnect(provider.get(), qwenConfiguration(), callbacks, &recorder, outcome);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    ASSERT_EQ(outcome->error, std::nullopt);
    server.perform(QwenAction::error("Gone"));
    ASSERT_TRUE(runUntil([&] { return provider == nullptr; }));
    EXPECT_EQ(recorder.failures, QStringList { "阿里云实时接口错误：Gone" });
    EXPECT_TRUE(runUntil([&] { return server.connection().disconnected; }));
}

TEST_F(AlibabaLiveTranslateProviderTest, AutomaticSourceAndABlankKeyAreUsedUnchanged)
{
    make();
    EXPECT_EQ(connectNow(*provider, qwenConfiguration(AlibabaLiveTranslateProvider::modelID.toString(),
                  SourceLanguage::automatic, "ja", " "), recorder),
        std::nullopt);
    // The key went out as given; HTTP drops the blanks at the end of a header value on arrival.
    EXPECT_EQ(server.connection().header("Authorization"), QByteArray("Bearer"));
    ASSERT_EQ(server.connection().sessionUpdates.size(), 1);
    EXPECT_EQ(server.connection().sessionUpdates[0], QwenWireProtocol::sessionUpdate("auto", "ja"));
}

// A second connect on the same provider while the first awaits confirmation ends the first with
// kCancelled and closes its connection with 1001. The second succeeds and carries later audio.
TEST_F(AlibabaLiveTranslateProviderTest, ASecondConnectTakesOverFromOneStillWaiting)
{
    make();
    server.setSessionUpdateReply({});
    QwenRecorder firstRecorder;
    auto first = startConnect(*provider, qwenConfiguration(), firstRecorder);
    ASSERT_TRUE(runUntil([&] { return server.connection().sessionUpdates.size() == 1; }));
    // Only the second connection gets its session echoed; the first stays unanswered.
    server.setSessionUpdateReply({ QwenAction::echoSession() });
    auto second = startConnect(*provider, qwenConfiguration(), recorder);
    ASSERT_TRUE(runUntil([&] { return first->finished && second->finished; }));
    EXPECT_EQ(first->error, QString::fromUtf16(kCancelled));
    EXPECT_EQ(second->error, std::nullopt);
    EXPECT_EQ(server.connectionCount(), 2);
    // The service's thread records the close of the first connection when that connection has ended.
    EXPECT_TRUE(runUntil([&] {
        return server.check([](const QwenConnectionRecord& record) { return record.closeCode == 1001; }, 0);
    }));
    // The first connect reported nothing through its callbacks; its failure came only as the
    // returned error.
    EXPECT_EQ(firstRecorder.reportCount(), 0u);
    provider->sendAudio(pcmChunk(320), std::nullopt, std::nullopt);
    EXPECT_TRUE(runUntil([&] { return server.connection().chunkSizes.size() == 1; }));
}

} // namespace
