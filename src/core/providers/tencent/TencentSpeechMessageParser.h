#pragma once

#include "core/session/SourceTranscriptUpdate.h"
#include "core/session/TranslationSentence.h"

#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>

namespace sonvela {

// Reads the JSON messages of Tencent Cloud's speech-translation service: the top-level code, message,
// final flag and sentence id, and the result's times, texts and sentence-end flag. Missing members and
// members of another type take their defaults; other members are ignored.
class TencentSpeechMessageParser {
public:
    TencentSpeechMessageParser() = delete;

    struct Result {
        std::optional<SourceTranscriptUpdate> source;
        std::optional<TranslationSentence> sentence;
    };

    // The fields of a message's "result" object, with their defaults applied.
    struct ResultFields {
        QString id;
        int64_t startTime = 0;
        int64_t endTime = 0;
        QString sourceText;
        QString targetText;
        bool isFinal = false;
    };

    static constexpr QStringView defaultErrorMessage = u"服务端返回错误";

    // "code", or −1 when missing or not an integer.
    static int64_t code(const QJsonObject& message);
    // "message", or the default text when missing or not a string.
    static QString errorMessage(const QJsonObject& message);
    // "final" is the integer 1: the service's last message.
    static bool isLastMessage(const QJsonObject& message);
    // The result's fields; nothing without a "result" object.
    static std::optional<ResultFields> resultFields(const QJsonObject& message);

    // The update (when there is source text) and the sentence (when there is target text) of a result,
    // stamped with the given uptime.
    static Result parseResult(const QJsonObject& message, double receivedUptime);
    // Parses and calls onSourceUpdate (optional) with the update, then onSentence with the sentence.
    static void deliverResult(const QJsonObject& message, double receivedUptime,
        const std::function<void(const SourceTranscriptUpdate&)>& onSourceUpdate,
        const std::function<void(const TranslationSentence&)>& onSentence);
};

} // namespace sonvela
