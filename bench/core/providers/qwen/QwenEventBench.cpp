// Cost of one Qwen service event on the 3.8 tier, from the received text to the subtitle timeline:
// the message is read as JSON, handled (speaker links, accumulated text, media time) and the sentence
// it yields is accepted into the clause timeline. Two events: a translation increment and the
// completion of a response.
#include "core/providers/qwen/QwenEventHandler.h"
#include "core/providers/qwen/QwenWireProtocol.h"
#include "core/subtitles/SubtitleTimeline.h"
#include "platform/text/QtTextTypesetter.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>

#include <vector>

namespace {

using namespace sonvela;

void ensureGuiApplication()
{
    if (QGuiApplication::instance() != nullptr)
        return;
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "QwenEventBench";
    static char* argv[] = { name, nullptr };
    new QGuiApplication(argc, argv); // lives for the whole program
}

// A handler whose sentences go into a clause timeline.
struct Pipeline : QwenEventHandler::Owner {
    RealtimeProviderCallbacks installed;
    SubtitleTimeline timeline { std::make_shared<QtTextTypesetter>(), true, false };
    QwenEventHandler handler { QwenEventHandler::Tier::speakerDetection, QwenWireProtocol::model38ID.toString(), *this };
    double now = 1000.0;
    int64_t sent = 0;

    Pipeline()
    {
        installed.onEvent = [this](const TranslationEvent& event) {
            if (event.sentence())
                timeline.accept(*event.sentence(), now);
        };
        installed.onSourceUpdate = [](const SourceTranscriptUpdate&) {};
        installed.onDiagnostic = [](const QString&, const QMap<QString, QString>&) {};
        installed.onFailure = [](const QString&) {};
    }

    const RealtimeProviderCallbacks* callbacks() const override { return &installed; }
    void confirmSession() override {}
    void reportFailure(const QString&) override {}
    void markClosed() override {}
    void closeNormally() override {}
    int64_t sentBytes() const override { return sent; }
    double uptime() const override { return now; }

    void receive(const QByteArray& message)
    {
        QJsonObject event;
        if (QwenEventHandler::read(message, event) == QwenEventHandler::Reading::event)
            handler.handle(event, QStringLiteral("auto"), QStringLiteral("zh"));
        now += 0.05;
        sent += 1600;
    }
};

// Messages for responses r0 … r(count-1), from the pattern with "%1" for the response number.
std::vector<QByteArray> messages(const char* pattern, int count)
{
    std::vector<QByteArray> result;
    for (int i = 0; i < count; ++i)
        result.push_back(QString::fromUtf8(pattern).arg(i).toUtf8());
    return result;
}

void BM_QwenDeltaEvent(benchmark::State& state)
{
    ensureGuiApplication();
    Pipeline pipeline;
    pipeline.receive(R"({"type":"input_audio_buffer.speech_started","item_id":"src","speaker_id":1})");
    // Twenty increments per response, a new response after that, so the text stays sentence-sized.
    const std::vector<QByteArray> deltas = messages(
        R"({"type":"response.text.delta","response_id":"r%1","item_id":"out","delta":"实时字幕，"})", 4096);
    pipeline.receive(R"({"type":"conversation.item.created","previous_item_id":"src","item":{"id":"out","role":"assistant"}})");
    size_t index = 0;
    int inResponse = 0;
    for (auto _ : state) {
        pipeline.receive(deltas[index]);
        if (++inResponse == 20) {
            inResponse = 0;
            index = (index + 1) % deltas.size();
        }
    }
}
BENCHMARK(BM_QwenDeltaEvent);

void BM_QwenCompletionEvent(benchmark::State& state)
{
    ensureGuiApplication();
    Pipeline pipeline;
    const std::vector<QByteArray> completions = messages(R"({"type":"response.done","response":{"id":"r%1","status":"completed",)"
                                                         R"("output":[{"content":[{"type":"text","text":"今天我们来讨论一下实时字幕的排版性能。"}]}]}})",
        4096);
    size_t index = 0;
    for (auto _ : state) {
        pipeline.receive(completions[index]);
        index = (index + 1) % completions.size();
    }
}
BENCHMARK(BM_QwenCompletionEvent);

} // namespace
