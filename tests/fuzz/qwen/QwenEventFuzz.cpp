// Arbitrary service text through the Qwen event handlers of both tiers: each line of the input is one
// received message, read and handled in order by a default-model handler and a 3.8-tier handler, as
// the provider's receive loop does. Checks that sentences never carry blank text and that a response
// keeps the media time it was first given.

#include "core/providers/qwen/QwenEventHandler.h"
#include "core/providers/qwen/QwenWireProtocol.h"

#include <QByteArray>
#include <QHash>
#include <QList>

#include <cstdint>
#include <cstdlib>

namespace {

using namespace sonvela;

struct FuzzOwner : QwenEventHandler::Owner {
    RealtimeProviderCallbacks installed;
    QHash<QString, int64_t> dates;
    int64_t sent = 0;
    bool closed = false;

    FuzzOwner()
    {
        installed.onEvent = [this](const TranslationEvent& event) {
            const std::optional<TranslationSentence>& sentence = event.sentence();
            if (!sentence)
                return;
            if (sentence->targetText.trimmed().isEmpty() || sentence->startTime != sentence->endTime)
                std::abort();
            const auto known = dates.constFind(sentence->id);
            if (known != dates.cend() && *known != sentence->startTime)
                std::abort();
            dates.insert(sentence->id, sentence->startTime);
        };
        installed.onSourceUpdate = [](const SourceTranscriptUpdate& update) {
            if (update.text.isEmpty())
                std::abort();
        };
        installed.onDiagnostic = [](const QString&, const QMap<QString, QString>&) {};
        installed.onFailure = [](const QString&) {};
    }

    const RealtimeProviderCallbacks* callbacks() const override { return &installed; }
    void confirmSession() override {}
    void reportFailure(const QString&) override {}
    void markClosed() override { closed = true; }
    void closeNormally() override {}
    int64_t sentBytes() const override { return sent; }
    double uptime() const override { return 1.0; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    FuzzOwner standardOwner;
    FuzzOwner speakerOwner;
    QwenEventHandler standard(QwenEventHandler::Tier::standard, QwenWireProtocol::modelID.toString(), standardOwner);
    QwenEventHandler speaker(QwenEventHandler::Tier::speakerDetection, QwenWireProtocol::model38ID.toString(), speakerOwner);
    for (const QByteArray& message : input.split('\n')) {
        QJsonObject event;
        if (QwenEventHandler::read(message, event) != QwenEventHandler::Reading::event)
            continue;
        standard.handle(event, QStringLiteral("auto"), QStringLiteral("zh"));
        speaker.handle(event, QStringLiteral("auto"), QStringLiteral("zh"));
        // Audio goes out between events.
        standardOwner.sent += 640;
        speakerOwner.sent += 640;
    }
    return 0;
}
