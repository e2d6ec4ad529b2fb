/*
 * Turns one service message into the values the client acts on. code, errorMessage and
 * isLastMessage read top-level members. resultFields reads the "result" object with defaults.
 * parseResult builds a source update, a sentence or both from those fields, and deliverResult
 * hands them to the callbacks in that order.
 */
#include "core/providers/tencent/TencentSpeechMessageParser.h"

#include "core/net/JsonFields.h"

namespace sonvela {

int64_t TencentSpeechMessageParser::code(const QJsonObject& message)
{
    // A missing code reads as -1, which never equals the success code 0, so such a message is
    // handled as an error.
    return integralMember(message, QLatin1StringView("code")).value_or(-1);
}

QString TencentSpeechMessageParser::errorMessage(const QJsonObject& message)
{
    return stringMember(message, QLatin1StringView("message")).value_or(defaultErrorMessage.toString());
}

bool TencentSpeechMessageParser::isLastMessage(const QJsonObject& message)
{
    // A missing or non-integer member gives an empty optional, which never equals 1, so only an
    // integer 1 marks the last message.
    return integralMember(message, QLatin1StringView("final")) == 1;
}

std::optional<TencentSpeechMessageParser::ResultFields> TencentSpeechMessageParser::resultFields(
    const QJsonObject& message)
{
    const std::optional<QJsonObject> result = objectMember(message, QLatin1StringView("result"));
    if (!result)
        return std::nullopt;

    ResultFields fields;
    fields.startTime = integralMember(*result, QLatin1StringView("start_time")).value_or(0);
    // A result without an end time gets a zero-length span at its start; for example, start_time
    // 1200 alone gives endTime 1200.
    fields.endTime = integralMember(*result, QLatin1StringView("end_time")).value_or(fields.startTime);
    // The id is read from the message, not from the result; without it the start time's decimal
    // text is used, for example "1200".
    fields.id = stringMember(message, QLatin1StringView("sentence_id")).value_or(QString::number(fields.startTime));
    fields.sourceText = stringMember(*result, QLatin1StringView("source_text")).value_or(QString());
    fields.targetText = stringMember(*result, QLatin1StringView("target_text")).value_or(QString());
    fields.isFinal = boolMember(*result, QLatin1StringView("sentence_end")).value_or(false);
    return fields;
}

TencentSpeechMessageParser::Result TencentSpeechMessageParser::parseResult(const QJsonObject& message,
    double receivedUptime)
{
    const std::optional<ResultFields> fields = resultFields(message);
    if (!fields)
        return {};

    Result parsed;
    // Source text alone gives only an update. Target text alone gives a sentence with an empty
    // sourceText. When both texts are empty, the Result is empty.
    if (!fields->sourceText.isEmpty()) {
        SourceTranscriptUpdate update;
        update.id = fields->id;
        update.text = fields->sourceText;
        update.startTime = fields->startTime;
        update.endTime = fields->endTime;
        update.isFinal = fields->isFinal;
        // Set when this same message also carries a translation for the same id.
        update.hasTargetText = !fields->targetText.isEmpty();
        update.receivedUptime = receivedUptime;
        parsed.source = std::move(update);
    }
    if (!fields->targetText.isEmpty()) {
        TranslationSentence sentence;
        sentence.id = fields->id;
        sentence.sourceText = fields->sourceText;
        sentence.targetText = fields->targetText;
        sentence.startTime = fields->startTime;
        sentence.endTime = fields->endTime;
        sentence.isFinal = fields->isFinal;
        sentence.receivedUptime = receivedUptime;
        parsed.sentence = std::move(sentence);
    }
    return parsed;
}

void TencentSpeechMessageParser::deliverResult(const QJsonObject& message, double receivedUptime,
    const std::function<void(const SourceTranscriptUpdate&)>& onSourceUpdate,
    const std::function<void(const TranslationSentence&)>& onSentence)
{
    const Result parsed = parseResult(message, receivedUptime);
    // Each callback is skipped when it is empty, so either one may be null.
    if (parsed.source && onSourceUpdate)
        onSourceUpdate(*parsed.source);
    if (parsed.sentence && onSentence)
        onSentence(*parsed.sentence);
}

} // namespace sonvela
