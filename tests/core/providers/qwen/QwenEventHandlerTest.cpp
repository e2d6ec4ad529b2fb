/*
 * Tests QwenEventHandler, which turns parsed service events into owner calls and recorder
 * callbacks, in both the standard and speakerDetection tiers. Each test writes events as JSON
 * text, passes them through the static read and then handle with a source and target language, and
 * checks what RecordingOwner and its QwenRecorder captured: sentences, source transcript updates,
 * diagnostics, events, failures and close calls. The fixture keeps one owner for the whole test,
 * so records from successive feeds, and from handlers swapped in by useTier, accumulate. Table
 * tests build a fresh owner and handler for each row so rows cannot see each other's records.
 */
#include "support/qwen/QwenProviderHarness.h"

#include "core/providers/qwen/QwenEventHandler.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// The connection side of the handler, as a record of what the handler asked of it.
struct RecordingOwner : QwenEventHandler::Owner {
    // Receives everything the handler emits through the installed callbacks, unless a test
    // overrides one of them.
    QwenRecorder recorder;
    // Holds a copy of the recorder's callbacks, so a test can replace a single callback, such as
    // onEvent, without touching the others.
    RealtimeProviderCallbacks installed = recorder.callbacks();
    int confirmations = 0;
    QStringList failures;
    bool closed = false;
    int normalCloses = 0;
    // Stands for the audio bytes sent so far; the handler dates responses from it. By the later
    // comment, 64016 bytes is 2000.5 ms, so 32 bytes make one millisecond and 64000 bytes is 2000
    // ms.
    int64_t sent = 0;

    const RealtimeProviderCallbacks* callbacks() const override { return &installed; }
    void confirmSession() override { ++confirmations; }
    void reportFailure(const QString& message) override { failures.append(message); }
    void markClosed() override { closed = true; }
    void closeNormally() override { ++normalCloses; }
    int64_t sentBytes() const override { return sent; }
    // A fixed value, so tests can check that each sentence's receivedUptime is taken from the
    // owner.
    double uptime() const override { return 42.5; }
};

class QwenEventHandlerTest : public ::testing::Test {
protected:
    // Replaces the handler with one of the given tier and its matching model ID. It keeps the same
    // owner, so records made earlier in the test stay and later ones add to them.
    void useTier(QwenEventHandler::Tier tier)
    {
        const QString model = tier == QwenEventHandler::Tier::speakerDetection ? QwenWireProtocol::model38ID.toString()
                                                                              : QwenWireProtocol::modelID.toString();
        handler = std::make_unique<QwenEventHandler>(tier, model, owner);
    }

    // Handles events written as JSON text; returns the last reply.
    std::optional<QJsonObject> feed(std::initializer_list<const char*> events)
    {
        // Stays empty when the list is empty; otherwise it holds the reply to the last event, and
        // earlier replies are dropped.
        std::optional<QJsonObject> reply;
        for (const char* text : events) {
            QJsonObject event;
            // Each text must parse as a JSON object; the text is streamed with the failure so a
            // bad fixture shows which event broke.
            EXPECT_EQ(QwenEventHandler::read(QByteArray(text), event), QwenEventHandler::Reading::event) << text;
            // The target language is always "zh"; the source comes from the fixture member, so a
            // test can change it between feeds.
            reply = handler->handle(event, source, "zh");
        }
        return reply;
    }

    std::vector<TranslationSentence> sentences() const { return owner.recorder.sentences(); }

    // (text, final, speaker) of each sentence.
    std::vector<std::tuple<QString, bool, std::optional<int64_t>>> shown() const
    {
        // Flattens each sentence to a tuple so a whole sequence of interim and final updates can
        // be compared in one assertion against Shown.
        std::vector<std::tuple<QString, bool, std::optional<int64_t>>> result;
        for (const TranslationSentence& sentence : sentences())
            result.emplace_back(sentence.targetText, sentence.isFinal, sentence.speakerID);
        return result;
    }

    // Declared before handler so it is built first; the handler is constructed with a reference to
    // it.
    RecordingOwner owner;
    QString source = "en";
    // Default is the standard tier; tests that need speaker detection call useTier.
    std::unique_ptr<QwenEventHandler> handler = std::make_unique<QwenEventHandler>(
        QwenEventHandler::Tier::standard, QwenWireProtocol::modelID.toString(), owner);
};

using Shown = std::vector<std::tuple<QString, bool, std::optional<int64_t>>>;

TEST_F(QwenEventHandlerTest, ReadsObjectsIgnoresOtherJsonAndFlagsWhatIsNotJson)
{
    QJsonObject event;
    // Only a JSON object counts as an event. Valid JSON of any other kind (array, number, string
    // with surrounding spaces, null) is ignored, while text that does not parse, including
    // trailing garbage, a bare list of values, a cut-off object or empty input, is malformed.
    EXPECT_EQ(QwenEventHandler::read("{\"type\":\"x\"}", event), QwenEventHandler::Reading::event);
    EXPECT_EQ(QwenEventHandler::read("[1,2]", event), QwenEventHandler::Reading::ignored);
    EXPECT_EQ(QwenEventHandler::read("42", event), QwenEventHandler::Reading::ignored);
    EXPECT_EQ(QwenEventHandler::read(" \"text\" ", event), QwenEventHandler::Reading::ignored);
    EXPECT_EQ(QwenEventHandler::read("null", event), QwenEventHandler::Reading::ignored);
    EXPECT_EQ(QwenEventHandler::read("42]", event), QwenEventHandler::Reading::malformed);
    EXPECT_EQ(QwenEventHandler::read("1,2", event), QwenEventHandler::Reading::malformed);
    EXPECT_EQ(QwenEventHandler::read("{\"type\":", event), QwenEventHandler::Reading::malformed);
    EXPECT_EQ(QwenEventHandler::read("", event), QwenEventHandler::Reading::malformed);
}

TEST_F(QwenEventHandlerTest, SessionCreatedIsAnsweredWithTheTiersSessionUpdate)
{
    // The reply to session.created is the value handle returns, not a callback. For the standard
    // tier it carries the current source language, so changing source to "auto" changes the reply.
    EXPECT_EQ(feed({ R"({"type":"session.created"})" }), QwenWireProtocol::sessionUpdate("en", "zh"));
    source = "auto";
    EXPECT_EQ(feed({ R"({"type":"session.created"})" }), QwenWireProtocol::sessionUpdate("auto", "zh"));
    useTier(QwenEventHandler::Tier::speakerDetection);
    // The speakerDetection tier replies with sessionUpdate38, which takes only the target
    // language, and none of these replies files a report.
    EXPECT_EQ(feed({ R"({"type":"session.created"})" }), QwenWireProtocol::sessionUpdate38("zh"));
    EXPECT_EQ(owner.recorder.reportCount(), 0u);
}

TEST_F(QwenEventHandlerTest, DefaultTierShowsInterimTextAtOnceAndFinalisesOnlyACompletedResponse)
{
    // r1 shows text plus stash at once, so an empty text with stash "你好" yields "你好". Its done
    // text is shown as interim, and a final follows only when response.done says completed. r2
    // ends incomplete, so its text stays interim.
    feed({
        R"({"type":"response.created","response":{"id":"r1"}})",
        R"({"type":"response.text.text","response_id":"r1","text":"","stash":"你好"})",
        R"({"type":"response.text.done","response_id":"r1","text":"你好，世界"})",
        R"({"type":"response.done","response":{"id":"r1","status":"completed"}})",
        R"({"type":"response.text.done","response_id":"r2","text":"未完成"})",
        R"({"type":"response.done","response":{"id":"r2","status":"incomplete"}})",
    });
    // Four sentences: r1 interim twice and final once, and r2 interim only. No final appears for
    // r2.
    EXPECT_EQ(shown(), (Shown { { "你好", false, {} }, { "你好，世界", false, {} }, { "你好，世界", true, {} },
                           { "未完成", false, {} } }));
    const auto all = sentences();
    for (const TranslationSentence& sentence : all) {
        EXPECT_TRUE(sentence.sourceText.isEmpty());
        // In this tier a sentence has no source text and a zero-length span: its start and end
        // time are the same date.
        EXPECT_EQ(sentence.startTime, sentence.endTime);
        EXPECT_EQ(sentence.receivedUptime, 42.5);
    }
    // With sent at 0, r1 is dated 0 and r2 is dated 1, because each new response is dated one past
    // the previous date when the audio time has not moved past it.
    EXPECT_EQ(all[0].id, "r1");
    EXPECT_EQ(all[0].startTime, 0);
    EXPECT_EQ(all[3].id, "r2");
    EXPECT_EQ(all[3].startTime, 1);
    // Each response.done files one response_done diagnostic, whatever its status, and the status
    // is recorded next to the response ID.
    EXPECT_EQ(owner.recorder.diagnosticNames(), (QStringList { "response_done", "response_done" }));
    EXPECT_EQ(owner.recorder.diagnostics[1].second,
        (QMap<QString, QString> { { "response_id", "r2" }, { "status", "incomplete" } }));
    EXPECT_TRUE(owner.failures.isEmpty());

    // The incomplete response is no longer pending.
    feed({ R"({"type":"session.finished"})" });
    // session.finished adds no diagnostic here, which shows r2 is not counted as unfinished once
    // its response.done has arrived. The end closes the owner, asks for one normal close and emits
    // one closed event.
    EXPECT_EQ(owner.recorder.diagnosticNames().size(), 2);
    EXPECT_TRUE(owner.closed);
    EXPECT_EQ(owner.normalCloses, 1);
    EXPECT_EQ(owner.recorder.count(TranslationEvent::Kind::closed), 1);
}

TEST_F(QwenEventHandlerTest, FinalTextOfACompletedResponse)
{
    // The output list mixes text parts, an audio part, an empty text part, a content that is not a
    // list and an item with no content. The expected results show that the last non-empty text
    // part, "second", is the one the output supplies.
    const char* output = R"({"type":"response.done","response":{"id":"r","status":"completed","output":[
        {"content":[{"type":"text","text":"first"}]},
        {"content":[{"type":"text","text":"second"},{"type":"audio","text":"not text"},{"type":"text","text":""}]},
        {"content":"not a list"},
        {"no_content":true}]}})";
    // Each row names the case and lists its events, with the expected final text or none. Pending
    // text from response.text.done wins when present. Empty or missing pending text, or no
    // text.done at all, falls back to the output. Blank pending text of spaces and a newline gives
    // no final at all. Output with no text part gives none, and so does an output list holding a
    // non-object.
    const struct {
        const char* name;
        std::vector<const char*> events;
        std::optional<QString> final;
    } table[] = {
        { "pending text", { R"({"type":"response.text.done","response_id":"r","text":"pending"})", output }, "pending" },
        { "empty pending text: output", { R"({"type":"response.text.done","response_id":"r","text":""})", output }, "second" },
        { "missing pending text: output", { R"({"type":"response.text.done","response_id":"r"})", output }, "second" },
        { "no pending text: output", { output }, "second" },
        { "blank pending text: none", { R"({"type":"response.text.done","response_id":"r","text":" \n"})", output }, std::nullopt },
        { "no text part: none",
            { R"({"type":"response.done","response":{"id":"r","status":"completed","output":[{"content":[{"type":"audio"}]}]}})" },
            std::nullopt },
        { "mixed output list: none",
            { R"({"type":"response.done","response":{"id":"r","status":"completed","output":[1,{"content":[{"type":"text","text":"x"}]}]}})" },
            std::nullopt },
    };
    // A fresh owner and handler per row keep one row's pending text from reaching the next.
    for (const auto& row : table) {
        RecordingOwner rowOwner;
        QwenEventHandler rowHandler(QwenEventHandler::Tier::standard, QwenWireProtocol::modelID.toString(), rowOwner);
        for (const char* text : row.events) {
            QJsonObject event;
            QwenEventHandler::read(text, event);
            rowHandler.handle(event, "en", "zh");
        }
        // Keeps the target text of the last final sentence seen, or none if no sentence was final.
        std::optional<QString> final;
        for (const TranslationSentence& sentence : rowOwner.recorder.sentences()) {
            if (sentence.isFinal)
                final = sentence.targetText;
        }
        EXPECT_EQ(final, row.final) << row.name;
    }
}

TEST_F(QwenEventHandlerTest, FailedResponseReportsAfterItsStatus)
{
    feed({ R"({"type":"response.text.done","response_id":"r","text":"部分"})",
        R"({"type":"response.done","response":{"id":"r","status":"failed"}})" });
    // A failed response reports one failure to the owner. It still files its response_done
    // diagnostic with status failed, and its partial text stays shown as an interim sentence only.
    EXPECT_EQ(owner.failures, QStringList { "阿里云翻译响应失败" });
    EXPECT_EQ(owner.recorder.diagnostics.back().second.value("status"), "failed");
    EXPECT_EQ(shown(), (Shown { { "部分", false, {} } }));
}

TEST_F(QwenEventHandlerTest, MediaTimesFollowTheAudioSentAndAlwaysIncrease)
{
    // Blank text gives no sentence, and the response gets no date from it: "a" is dated only by
    // the later response.created at sent 0.
    feed({ R"({"type":"response.text.text","response_id":"a","text":"  \n"})" }); // blank: not dated
    feed({ R"({"type":"response.created","response":{"id":"a"}})" });
    // 64000 bytes is 2000 ms. "a" keeps date 0, "b" is first seen here and gets 2000, and "c" gets
    // 2001 because 2000 is not past the previous date 2000.
    owner.sent = 64000;
    feed({ R"({"type":"response.text.text","response_id":"a","text":"甲"})",
        R"({"type":"response.text.text","response_id":"b","text":"乙"})",
        R"({"type":"response.created","response":{"id":"c"}})" });
    // Audio time rounds down to 2000, not past the previous date 2001, so the new response "d" is
    // dated 2002. The already dated "c" and "b" keep 2001 and 2000.
    owner.sent = 64016; // 2000.5 ms: still 2000, so the previous date + 1 wins
    feed({ R"({"type":"response.text.text","response_id":"d","text":"丁"})",
        R"({"type":"response.text.text","response_id":"c","text":"丙"})",
        R"({"type":"response.created","response":{"id":"b"}})",
        R"({"type":"response.text.text","response_id":"b","text":"乙乙"})" });
    std::vector<std::pair<QString, int64_t>> dates;
    for (const TranslationSentence& sentence : sentences())
        dates.emplace_back(sentence.id, sentence.startTime);
    // The expected dates come from sentences only. response.created gives a date but shows
    // nothing, so "c" appears once, at 2001.
    EXPECT_EQ(dates, (std::vector<std::pair<QString, int64_t>> { { "a", 0 }, { "b", 2000 }, { "d", 2002 }, { "c", 2001 },
                         { "b", 2000 } }));
}

// A response's date is given once: an event that comes after the response is done keeps it.
TEST_F(QwenEventHandlerTest, ALateEventOfAFinishedResponseKeepsItsMediaTime)
{
    // One row per tier, each with that tier's kind of interim text event for response r.
    const struct {
        QwenEventHandler::Tier tier;
        const char* text;
    } table[] = {
        { QwenEventHandler::Tier::standard, R"({"type":"response.text.text","response_id":"r","text":"0"})" },
        { QwenEventHandler::Tier::speakerDetection, R"({"type":"response.text.delta","response_id":"r","delta":"0"})" },
    };
    for (const auto& row : table) {
        // Each row swaps in a new handler with no dates yet, so r is dated 0 again. The owner is
        // shared across rows, so before marks where this row's sentences start.
        useTier(row.tier);
        owner.sent = 0;
        const size_t before = sentences().size();
        feed({ row.text, R"({"type":"response.done","response":{"id":"r","status":"completed"}})" });
        // The audio moves to 2000 ms before the late event, yet the expected start time stays 0,
        // so the handler keeps the date from the first sight of r.
        owner.sent = 64000;
        feed({ row.text });
        const std::vector<TranslationSentence> all = sentences();
        // At least the first event's sentence and the late one, and in the standard tier also the
        // final from response.done, must follow before.
        ASSERT_GE(all.size(), before + 2);
        for (size_t index = before; index < all.size(); ++index)
            EXPECT_EQ(all[index].startTime, 0) << index;
    }
}

TEST_F(QwenEventHandlerTest, DefaultTierConfirmsOnlyTheSessionItAskedFor)
{
    // The message used for every session that does not match the request in target language,
    // text-only modality or a whole-number 16000 sample rate.
    const QString unconfirmed = "Qwen 会话未确认所选字幕语种、纯文本或 16 kHz 输入";
    // A missing session or a session that is not an object gives a separate message. The other
    // rows each break one setting: a wrong or missing target language, an extra audio modality, a
    // sample rate of 24000, a string or a fraction. Only the last row matches.
    const struct {
        const char* event;
        std::optional<QString> failure;
    } table[] = {
        { R"({"type":"session.updated"})", "阿里云会话配置确认缺少 session" },
        { R"({"type":"session.updated","session":[]})", "阿里云会话配置确认缺少 session" },
        { R"({"type":"session.updated","session":{"translation":{"language":"en"},"modalities":["text"],"sample_rate":16000}})", unconfirmed },
        { R"({"type":"session.updated","session":{"modalities":["text"],"sample_rate":16000}})", unconfirmed },
        { R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text","audio"],"sample_rate":16000}})", unconfirmed },
        { R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":24000}})", unconfirmed },
        { R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":"16000"}})", unconfirmed },
        { R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":16000.5}})", unconfirmed },
        { R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":16000}})", std::nullopt },
    };
    for (const auto& row : table) {
        RecordingOwner rowOwner;
        QwenEventHandler rowHandler(QwenEventHandler::Tier::standard, QwenWireProtocol::modelID.toString(), rowOwner);
        QJsonObject event;
        QwenEventHandler::read(row.event, event);
        rowHandler.handle(event, "en", "zh");
        // A failing row reports exactly one failure, and it neither confirms nor emits a connected
        // event. A matching row confirms once and emits connected once.
        EXPECT_EQ(rowOwner.failures, row.failure ? QStringList { *row.failure } : QStringList {}) << row.event;
        EXPECT_EQ(rowOwner.confirmations, row.failure ? 0 : 1) << row.event;
        EXPECT_EQ(rowOwner.recorder.count(TranslationEvent::Kind::connected), row.failure ? 0 : 1) << row.event;
        if (!row.failure) {
            // When the service does not name a model or turn detection, the diagnostic reports the
            // requested model ID and "unspecified".
            EXPECT_EQ(rowOwner.recorder.diagnostics.front().second,
                (QMap<QString, QString> { { "model", "qwen3.5-livetranslate-flash-realtime" }, { "target_language", "zh" },
                    { "modalities", "text" }, { "sample_rate", "16000" }, { "turn_detection", "unspecified" } }));
        }
    }

    // A later confirmation reports and announces the connection again, naming what the service says.
    feed({ R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":16000,
        "model":"m","turn_detection":{"type":"server_vad"}}})",
        R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":16000}})" });
    // Both updates confirm again and emit connected again. The first diagnostic names the model
    // and turn_detection type the service sent rather than the requested ones.
    EXPECT_EQ(owner.confirmations, 2);
    EXPECT_EQ(owner.recorder.count(TranslationEvent::Kind::connected), 2);
    EXPECT_EQ(owner.recorder.diagnostics.front().second.value("model"), "m");
    EXPECT_EQ(owner.recorder.diagnostics.front().second.value("turn_detection"), "server_vad");
}

TEST_F(QwenEventHandlerTest, DefaultTierSourceTextAndDiagnostics)
{
    // The event with no item_id gives nothing. i1's interim shows text plus stash, "Hello". An
    // all-empty text event and a completed event with an empty transcript add no update, and
    // "Hello." then finalises. Failure events give diagnostics with the error code, or "unknown".
    // Delta and speaker events belong to the speaker tier and are ignored here, as are unknown or
    // missing types.
    feed({
        R"({"type":"conversation.item.input_audio_transcription.text","text":"no item"})",
        R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i1","language":"en","text":"Hel","stash":"lo"})",
        R"({"type":"conversation.item.input_audio_transcription.text","item_id":"i1","language":"","text":"","stash":""})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"","language":"en"})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i1","transcript":"Hello.","language":"en"})",
        R"({"type":"conversation.item.input_audio_transcription.failed","error":{"code":"asr_timeout"}})",
        R"({"type":"conversation.item.input_audio_transcription.failed"})",
        R"({"type":"response.text.delta","response_id":"r","delta":"3.8 only"})",
        R"({"type":"input_audio_buffer.speech_started","item_id":"i1","speaker_id":1})",
        R"({"type":"something.else"})",
        R"({"no_type":true})",
    });
    std::vector<std::tuple<QString, QString, bool>> updates;
    for (const SourceTranscriptUpdate& update : owner.recorder.sourceUpdates) {
        updates.emplace_back(update.id, update.text, update.isFinal);
        // Source updates in this tier carry start time 0 and no target text.
        EXPECT_EQ(update.startTime, 0);
        EXPECT_FALSE(update.hasTargetText);
    }
    EXPECT_EQ(updates, (std::vector<std::tuple<QString, QString, bool>> { { "i1", "Hello", false }, { "i1", "Hello.", true } }));
    // Only two detected_source_language diagnostics come from the four events that name a
    // language, and none of the ignored events adds one.
    EXPECT_EQ(owner.recorder.diagnosticNames(), (QStringList { "detected_source_language", "detected_source_language",
                                                    "source_transcription_failed", "source_transcription_failed" }));
    EXPECT_EQ(owner.recorder.diagnostics[2].second.value("code"), "asr_timeout");
    EXPECT_EQ(owner.recorder.diagnostics[3].second.value("code"), "unknown");
    EXPECT_TRUE(sentences().empty());
    EXPECT_TRUE(owner.failures.isEmpty());
}

TEST_F(QwenEventHandlerTest, ServiceErrorsAndAnUnfinishedEnd)
{
    // An error event with no error object reports with "unknown" as its code and keeps that code
    // as the last provider code. A given code replaces it, while the message the service sent is
    // left out of the report.
    feed({ R"({"type":"error"})" });
    EXPECT_EQ(owner.failures, QStringList { "阿里云实时接口错误：unknown" });
    EXPECT_EQ(handler->lastProviderCode(), "unknown");
    feed({ R"({"type":"error","error":{"code":"InvalidApiKey","message":"not shown"}})" });
    EXPECT_EQ(owner.failures.last(), "阿里云实时接口错误：InvalidApiKey");
    EXPECT_EQ(handler->lastProviderCode(), "InvalidApiKey");

    // "b" has only empty done text but still counts as pending. session.finished with two
    // responses and no response.done files unfinished_responses with count 2, then emits closed as
    // its last event.
    feed({ R"({"type":"response.text.done","response_id":"a","text":"一"})",
        R"({"type":"response.text.done","response_id":"b","text":""})", R"({"type":"session.finished"})" });
    EXPECT_EQ(owner.recorder.diagnostics.back(),
        (std::pair<QString, QMap<QString, QString>> { "unfinished_responses", { { "count", "2" } } }));
    EXPECT_EQ(owner.recorder.events.back(), TranslationEvent::closed());
}

TEST_F(QwenEventHandlerTest, SpeakerTierLinksEachResponseToItsSpeaker)
{
    useTier(QwenEventHandler::Tier::speakerDetection);
    // A speech start ties a source item to a speaker, and an assistant item created after that
    // source item links its output to the source. The response then takes its speaker from the
    // item it carries. Once linked, a response keeps its item, so later deltas of r3 without
    // item_id still find a speaker, and a new speech start of src1 changes r3's speaker to 7.
    feed({
        R"({"type":"input_audio_buffer.speech_started","item_id":"src1","speaker_id":1})",
        R"({"type":"conversation.item.created","previous_item_id":"src1","item":{"id":"out1","role":"assistant"}})",
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"src1","delta":"Hello"})",
        R"({"type":"response.text.delta","response_id":"r1","item_id":"out1","delta":"你"})",
        R"({"type":"response.text.delta","response_id":"r1","item_id":"out1","delta":"好"})",
        R"({"type":"response.done","response":{"id":"r1","status":"completed"}})",
        R"({"type":"input_audio_buffer.speech_started","item_id":"src2","speaker_id":2})",
        R"({"type":"conversation.item.created","previous_item_id":"src2","item":{"id":"out2","role":"assistant"}})",
        R"({"type":"response.text.delta","response_id":"r2","item_id":"out2","delta":"再见"})",
        // A delta before its item is linked carries no speaker; the next one does.
        R"({"type":"response.text.delta","response_id":"r3","item_id":"out3","delta":"早"})",
        R"({"type":"conversation.item.created","previous_item_id":"src1","item":{"id":"out3","role":"assistant"}})",
        R"({"type":"response.text.delta","response_id":"r3","delta":"安"})",
        // Items of the user's speech and never-created items link nothing.
        R"({"type":"conversation.item.created","previous_item_id":"src2","item":{"id":"out4","role":"user"}})",
        R"({"type":"response.text.delta","response_id":"r4","item_id":"out4","delta":"无"})",
        // A second speech start of a source item replaces its speaker.
        R"({"type":"input_audio_buffer.speech_started","item_id":"src1","speaker_id":7})",
        R"({"type":"response.text.delta","response_id":"r3","delta":"！"})",
        R"({"type":"input_audio_buffer.speech_started","item_id":"src9","speaker_id":"8"})",
    });
    // Deltas accumulate per response. "早" arrives before out3 is linked and has no speaker, "无"
    // comes from a user-role item and has none, and the final "你好" keeps speaker 1.
    EXPECT_EQ(shown(), (Shown { { "你", false, 1 }, { "你好", false, 1 }, { "你好", true, 1 }, { "再见", false, 2 },
                           { "早", false, {} }, { "早安", false, 1 }, { "无", false, {} }, { "早安！", false, 7 } }));
    // Only the source delta makes a source update; the speaker tier never finalises it here.
    EXPECT_EQ(owner.recorder.sourceUpdates.size(), 1u);
    EXPECT_EQ(owner.recorder.sourceUpdates[0].text, "Hello");
    EXPECT_FALSE(owner.recorder.sourceUpdates[0].isFinal);
    // A speaker_id given as the string "8" files no speaker_started. The remaining three speech
    // starts each file one, with the speaker as a string value.
    EXPECT_EQ(owner.recorder.diagnosticNames(),
        (QStringList { "speaker_started", "response_done", "speaker_started", "speaker_started" }));
    EXPECT_EQ(owner.recorder.diagnostics[2].second, (QMap<QString, QString> { { "speaker_id", "2" } }));
}

TEST_F(QwenEventHandlerTest, SpeakerTierAccumulatesIncrements)
{
    useTier(QwenEventHandler::Tier::speakerDetection);
    // Source deltas accumulate per item; an empty delta makes no update, and completed with no
    // transcript finalises the accumulated "Hello". Default-tier text events are ignored. A
    // response's final text comes from its deltas before its output, "o" with nothing pending uses
    // its output, and "e" with empty done text gives no final. "p" stays pending at
    // session.finished.
    feed({
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"s","delta":"Hel"})",
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"s","delta":""})",
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"s","delta":"lo"})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"s","language":"en"})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"t","transcript":"","language":"fr"})",
        R"({"type":"conversation.item.input_audio_transcription.text","item_id":"s","text":"default tier only"})",
        R"({"type":"response.text.text","response_id":"x","text":"default tier only"})",
        R"({"type":"response.text.delta","response_id":"r","delta":" "})",
        R"({"type":"response.text.delta","response_id":"r","delta":"你"})",
        R"({"type":"response.text.delta","response_id":"r","delta":"好"})",
        R"({"type":"response.text.done","response_id":"r"})",
        R"({"type":"response.done","response":{"id":"r","status":"completed"}})",
        R"({"type":"response.text.delta","response_id":"q","delta":"只有增量"})",
        R"({"type":"response.done","response":{"id":"q","status":"completed","output":[{"content":[{"type":"text","text":"输出"}]}]}})",
        R"({"type":"response.done","response":{"id":"o","status":"completed","output":[{"content":[{"type":"text","text":"输出"}]}]}})",
        R"({"type":"response.text.done","response_id":"e","text":""})",
        R"({"type":"response.done","response":{"id":"e","status":"completed","output":[{"content":[{"type":"text","text":"输出"}]}]}})",
        R"({"type":"response.text.done","response_id":"p","text":"待定"})",
        R"({"type":"session.finished"})",
    });
    std::vector<std::pair<QString, bool>> updates;
    for (const SourceTranscriptUpdate& update : owner.recorder.sourceUpdates)
        updates.emplace_back(update.text, update.isFinal);
    // Three updates: "Hel", then "Hello" after the empty delta is skipped, then the final "Hello".
    // The completed event for "t", with an empty transcript, adds nothing.
    EXPECT_EQ(updates, (std::vector<std::pair<QString, bool>> { { "Hel", false }, { "Hello", false }, { "Hello", true } }));
    // The blank first delta is not kept; a pending entry decides even when it is empty.
    EXPECT_EQ(shown(), (Shown { { "你", false, {} }, { "你好", false, {} }, { "你好", false, {} }, { "你好", true, {} },
                           { "只有增量", false, {} }, { "只有增量", true, {} }, { "输出", true, {} }, { "待定", false, {} } }));
    // Only one detected_source_language diagnostic appears although two completed events name a
    // language. Four response_done diagnostics follow, and the expected list holds no
    // unfinished_responses entry for pending "p".
    EXPECT_EQ(owner.recorder.diagnosticNames(),
        (QStringList { "detected_source_language", "response_done", "response_done", "response_done", "response_done" }));
    EXPECT_EQ(owner.recorder.events.back(), TranslationEvent::closed());
    EXPECT_TRUE(owner.closed);
}

TEST_F(QwenEventHandlerTest, SpeakerTierConfirmsSpeakerDetectionAt16kHz)
{
    // The confirmation this tier accepts: target zh, text output_modalities, speaker_detection
    // turn detection and a 16000 sample rate under audio.input.format.
    const QString valid = R"({"type":"session.updated","session":{"translation":{"language":"zh"},"output_modalities":["text"],
        "audio":{"input":{"turn_detection":{"type":"speaker_detection"},"format":{"sample_rate":16000}}}}})";
    // Each spoiler edits the valid text in one place, so each failing row differs from a confirmed
    // session by a single setting or key name.
    const struct {
        QString from;
        QString to;
    } spoilers[] = {
        { "speaker_detection", "server_vad" },
        { "16000", "24000" },
        { "output_modalities", "modalities" },
        { R"("language":"zh")", R"("language":"en")" },
        { R"("session")", R"("other")" },
        { R"("format")", R"("formats")" },
    };
    for (const auto& spoiler : spoilers) {
        RecordingOwner rowOwner;
        QwenEventHandler rowHandler(QwenEventHandler::Tier::speakerDetection, QwenWireProtocol::model38ID.toString(), rowOwner);
        QJsonObject event;
        QString text = valid;
        QwenEventHandler::read(text.replace(spoiler.from, spoiler.to).toUtf8(), event);
        rowHandler.handle(event, "auto", "zh");
        // All six spoiled sessions give the same failure message and no confirmation.
        EXPECT_EQ(rowOwner.failures, QStringList { "Qwen3.8 未确认字幕语种、说话人检测或 16 kHz 输入" }) << spoiler.to.toStdString();
        EXPECT_EQ(rowOwner.confirmations, 0);
    }
    useTier(QwenEventHandler::Tier::speakerDetection);
    QJsonObject event;
    QwenEventHandler::read(valid.toUtf8(), event);
    handler->handle(event, "auto", "zh");
    EXPECT_EQ(owner.confirmations, 1);
    EXPECT_EQ(owner.recorder.events, std::vector<TranslationEvent> { TranslationEvent::connected() });
    // This tier's diagnostic lists turn detection and no sample rate, unlike the standard tier's.
    EXPECT_EQ(owner.recorder.diagnostics.front().second,
        (QMap<QString, QString> { { "model", "qwen3.8-livetranslate-flash-realtime" }, { "target_language", "zh" },
            { "modalities", "text" }, { "turn_detection", "speaker_detection" } }));
}

TEST_F(QwenEventHandlerTest, ACallbackThatDropsTheHandlerEndsTheEventSafely)
{
    // Both callbacks destroy the handler from inside handle, so each event below runs its callback
    // while the handler is still in the middle of handle.
    owner.installed.onEvent = [this](const TranslationEvent&) { handler.reset(); };
    owner.installed.onDiagnostic = [this](const QString&, const QMap<QString, QString>&) { handler.reset(); };
    // One event per path that emits a callback: a final from output, a confirmed session, a final
    // source transcript, the session end and an interim sentence.
    const char* events[] = {
        R"({"type":"response.done","response":{"id":"r","status":"completed","output":[{"content":[{"type":"text","text":"x"}]}]}})",
        R"({"type":"session.updated","session":{"translation":{"language":"zh"},"modalities":["text"],"sample_rate":16000}})",
        R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i","transcript":"t","language":"en"})",
        R"({"type":"session.finished"})",
        R"({"type":"response.text.text","response_id":"r","text":"x"})",
    };
    for (const char* text : events) {
        // A new handler for each event, since the previous one was destroyed by its callback.
        handler = std::make_unique<QwenEventHandler>(QwenEventHandler::Tier::standard, QwenWireProtocol::modelID.toString(), owner);
        QJsonObject event;
        QwenEventHandler::read(text, event);
        handler->handle(event, "en", "zh");
        // The callback ran, so the pointer is empty once handle returns.
        EXPECT_EQ(handler, nullptr) << text;
    }
    // No confirmation and no normal close reach the owner, so once a callback destroys the
    // handler, the owner gets no more calls for these events.
    EXPECT_EQ(owner.confirmations, 0);
    EXPECT_EQ(owner.normalCloses, 0);
}

} // namespace
