/*
 * Drives the Qwen provider's message writers and its event handler with scripted service events,
 * and checks what comes out. Each run builds an AlibabaLiveTranslateProvider whose callbacks
 * append to a local Recording. It then feeds JSON objects straight into the provider's m_handler,
 * so no connection is ever opened. The checks depend on order: each expect counts or indexes the
 * sentences recorded so far, so it assumes the earlier feeds produced exactly those sentences. The
 * first expect that fails throws through fail, and the rest of the run is skipped.
 */
#include "core/providers/qwen/QwenEventSelfTest.h"

#include "core/providers/qwen/AlibabaLiveTranslateProvider.h"
#include "core/providers/qwen/QwenWireProtocol.h"
#include "core/session/RealtimeProviderError.h"
#include "core/subtitles/SubtitleTimeline.h"

#include <QDateTime>
#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace sonvela {

namespace {

// Turns the UTF-16 literal into a QString and throws an unsupported-configuration error. Because
// it never returns, expect can stay a plain if.
[[noreturn]] void fail(const char16_t* message)
{
    throw RealtimeProviderError::unsupportedConfiguration(QString::fromUtf16(message));
}

// The only check primitive: a false condition throws at once, so later expectations in the same
// run are never evaluated.
void expect(bool condition, const char16_t* message)
{
    if (!condition)
        fail(message);
}

// What the callbacks saw, in arrival order. The lambdas capture it by reference, and it is
// declared before the provider in each run, so it is destroyed after the provider.
struct Recording {
    std::vector<TranslationSentence> sentences;
    std::vector<SourceTranscriptUpdate> updates;
    // Set only by run()'s onFailure; run() requires it to stay empty to the end.
    std::optional<QString> failure;
    // The status field of each response_done diagnostic, or the word missing when that field is
    // absent.
    QStringList statuses;
};

// Sets only onEvent: an event that carries a sentence is copied into recording, and any other
// event is dropped. Callers add the remaining callbacks afterwards.
RealtimeProviderCallbacks sentenceRecorder(Recording& recording)
{
    RealtimeProviderCallbacks callbacks;
    callbacks.onEvent = [&recording](const TranslationEvent& event) {
        if (event.sentence())
            recording.sentences.push_back(*event.sentence());
    };
    return callbacks;
}

// A nested object member, or an empty object when the key is absent or not an object. Chained
// lookups therefore never throw; a missing branch just compares unequal to the expectation.
QJsonObject member(const QJsonObject& object, const char* key)
{
    return object.value(QLatin1StringView(key)).toObject();
}

} // namespace

void QwenEventSelfTest::run()
{
    // An empty workspace ID picks the region's shared host (cn-beijing gives hosts.mainland). With
    // ws-example the host must be ws-example.ap-southeast-1 plus the suffix of a default
    // QwenHosts.
    const QUrl mainland = QwenWireProtocol::endpoint(QString(), QStringLiteral("cn-beijing"), QwenWireProtocol::modelID.toString());
    const QUrl workspace = QwenWireProtocol::endpoint(QStringLiteral("ws-example"), QStringLiteral("ap-southeast-1"),
        QwenWireProtocol::modelID.toString());
    const QwenHosts hosts;
    expect(mainland.host() == hosts.mainland
            && workspace.host() == QStringLiteral("ws-example.ap-southeast-1") + hosts.workspaceDomainSuffix,
        u"Qwen 地域接入地址构造异常");

    // For the source code auto, the transcription settings must have no language key at all, while
    // ja is passed through as given. The target always goes to translation.language.
    const QJsonObject automatic = member(QwenWireProtocol::sessionUpdate(QStringLiteral("auto"), QStringLiteral("zh")), "session");
    const QJsonObject japanese = member(QwenWireProtocol::sessionUpdate(QStringLiteral("ja"), QStringLiteral("en")), "session");
    const bool languagesPassed = !automatic.isEmpty() && !japanese.isEmpty()
        && member(automatic, "input_audio_transcription").value("language").isUndefined()
        && member(automatic, "translation").value("language") == QStringLiteral("zh")
        && member(japanese, "input_audio_transcription").value("language") == QStringLiteral("ja")
        && member(japanese, "translation").value("language") == QStringLiteral("en");
    expect(languagesPassed, u"Qwen 语言配置未正确传给服务端");

    Recording recording;
    RealtimeProviderCallbacks callbacks = sentenceRecorder(recording);
    // Any failure report, for any event below, makes the final expectation fail.
    callbacks.onFailure = [&recording](const QString& message) { recording.failure = message; };
    callbacks.onDiagnostic = [&recording](const QString& name, const QMap<QString, QString>& fields) {
        if (name == u"response_done")
            recording.statuses.append(fields.value(QStringLiteral("status"), QStringLiteral("missing")));
    };
    AlibabaLiveTranslateProvider provider(QwenWireProtocol::modelID.toString(), std::move(callbacks));
    // Source en and target zh, the language pair these scripted events are read against.
    const auto feed = [&provider](const QJsonObject& event) {
        provider.m_handler.handle(event, QStringLiteral("en"), QStringLiteral("zh"));
    };
    // A reference, so each later expect sees the sentences added by the feeds before it.
    const auto& sentences = recording.sentences;

    feed({ { "type", "response.created" }, { "response", QJsonObject { { "id", "r1" } } } });
    // The text member is empty and the interim text comes in stash. Exactly one non-final sentence
    // must come out immediately, before any done event.
    feed({ { "type", "response.text.text" }, { "response_id", "r1" }, { "text", "" }, { "stash", "你好" } });
    expect(sentences.size() == 1 && sentences[0].targetText == u"你好" && !sentences[0].isFinal,
        u"Qwen 首个 stash 译文未即时发出");
    // text.done adds a second sentence that is still non-final; finality waits for response.done.
    feed({ { "type", "response.text.done" }, { "response_id", "r1" }, { "text", "你好，世界" } });
    expect(sentences.size() == 2 && !sentences[1].isFinal, u"Qwen 在响应完成前错误标为最终译文");
    // response.done with status completed adds a third sentence, final and carrying the done text.
    feed({ { "type", "response.done" }, { "response", QJsonObject { { "id", "r1" }, { "status", "completed" } } } });
    expect(sentences.size() == 3 && sentences[2].targetText == u"你好，世界" && sentences[2].isFinal,
        u"Qwen 完成响应缺失最终译文");
    // Response r2 was never announced by response.created and ends incomplete. It must add no
    // final sentence, so the count of finals stays at 1.
    feed({ { "type", "response.text.done" }, { "response_id", "r2" }, { "text", "未完成" } });
    feed({ { "type", "response.done" }, { "response", QJsonObject { { "id", "r2" }, { "status", "incomplete" } } } });
    const auto finals = std::count_if(sentences.begin(), sentences.end(), [](const TranslationSentence& s) { return s.isFinal; });
    // Both response_done diagnostics must report their status in feed order, and an incomplete
    // response must not count as a failure.
    expect(finals == 1 && recording.statuses == QStringList { "completed", "incomplete" } && !recording.failure,
        u"Qwen 中断响应状态处理异常");
}

void QwenEventSelfTest::run38(std::shared_ptr<const SubtitleTypesetter> typesetter)
{
    // Only the target language goes in; the 3.8 tier has no source setting.
    const QJsonObject session = member(QwenWireProtocol::sessionUpdate38(QStringLiteral("zh")), "session");
    // turn_detection sits at session.audio.input. Comparing the whole object also rules out any
    // extra keys.
    const QJsonObject turnDetection = member(member(member(session, "audio"), "input"), "turn_detection");
    const bool sessionWritten = session.value("output_modalities") == QJsonArray { "text" }
        && member(session, "translation").value("language") == QStringLiteral("zh")
        && turnDetection == QJsonObject { { "type", "speaker_detection" } };
    expect(sessionWritten, u"Qwen3.8 会话配置错误");

    Recording recording;
    RealtimeProviderCallbacks callbacks = sentenceRecorder(recording);
    // A no-op failure handler, so this run checks no failure reports.
    callbacks.onFailure = [](const QString&) {};
    callbacks.onSourceUpdate = [&recording](const SourceTranscriptUpdate& update) { recording.updates.push_back(update); };
    AlibabaLiveTranslateProvider provider(QwenWireProtocol::model38ID.toString(), std::move(callbacks));
    const auto feed = [&provider](const QJsonObject& event) {
        // Source auto, because the 3.8 tier accepts only automatic detection.
        provider.m_handler.handle(event, QStringLiteral("auto"), QStringLiteral("zh"));
    };
    const auto& sentences = recording.sentences;

    // speech_started binds source item src1 to speaker 1. item.created then links output item out1
    // back to src1 through previous_item_id, which is how the translation gets its speaker.
    feed({ { "type", "input_audio_buffer.speech_started" }, { "item_id", "src1" }, { "speaker_id", 1 } });
    feed({ { "type", "conversation.item.created" }, { "previous_item_id", "src1" },
        { "item", QJsonObject { { "id", "out1" }, { "role", "assistant" } } } });
    feed({ { "type", "conversation.item.input_audio_transcription.delta" }, { "item_id", "src1" }, { "delta", "Hello" } });
    // Two deltas for out1 must accumulate: the last sentence has to carry both characters, not
    // only the second.
    feed({ { "type", "response.text.delta" }, { "response_id", "r1" }, { "item_id", "out1" }, { "delta", "你" } });
    feed({ { "type", "response.text.delta" }, { "response_id", "r1" }, { "item_id", "out1" }, { "delta", "好" } });
    // Completing r1 must leave the last sentence final, with speaker 1 and the source transcript
    // Hello.
    feed({ { "type", "response.done" }, { "response", QJsonObject { { "id", "r1" }, { "status", "completed" } } } });
    expect(!recording.updates.empty() && recording.updates.back().text == u"Hello" && !sentences.empty()
            && sentences.back().targetText == u"你好" && sentences.back().isFinal && sentences.back().speakerID == 1,
        u"Qwen3.8 增量或说话人关联错误");

    // A second speaker with its own source and output items. A single delta, with no done event,
    // must already yield a sentence tagged with speaker 2.
    feed({ { "type", "input_audio_buffer.speech_started" }, { "item_id", "src2" }, { "speaker_id", 2 } });
    feed({ { "type", "conversation.item.created" }, { "previous_item_id", "src2" },
        { "item", QJsonObject { { "id", "out2" }, { "role", "assistant" } } } });
    feed({ { "type", "response.text.delta" }, { "response_id", "r2" }, { "item_id", "out2" }, { "delta", "再见" } });
    expect(!sentences.empty() && sentences.back().speakerID == 2, u"Qwen3.8 换人未切分字幕");

    // The display check needs the final of the first speaker as the third sentence.
    expect(sentences.size() >= 3, u"Qwen3.8 换人后仍显示上一位的字幕");
    // The first speaker's final (index 2) is accepted, then the new speaker's interim 0.1 s later.
    // The query at that later time uses the fixed layout arguments, and only the new text may be
    // visible.
    SubtitleTimeline timeline(std::move(typesetter), false, false);
    // One wall-clock reading in seconds; every accept and the query are offsets from it, so the
    // 0.1 s gap is exact.
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    timeline.accept(sentences[2], now);
    timeline.accept(sentences.back(), now + 0.1);
    QStringList texts;
    for (const SubtitleLine& line : timeline.visibleLines(now + 0.1, 850, 24, 3))
        texts.append(line.text);
    expect(texts == QStringList { "再见" }, u"Qwen3.8 换人后仍显示上一位的字幕");
}

} // namespace sonvela
