#include "core/providers/tencent/TencentSpeechMessageParser.h"

#include <cmath>

namespace sonvela {

std::optional<int64_t> TencentSpeechMessageParser::integerValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::trunc(number) != number)
        return std::nullopt;
    // toInteger answers its default when the value is not a whole number within 64 bits: two different
    // defaults tell that case apart from a value that equals one of them.
    const qint64 low = value.toInteger(0);
    const qint64 high = value.toInteger(1);
    if (low != high)
        return std::nullopt;
    return low;
}

int64_t TencentSpeechMessageParser::code(const QJsonObject& message)
{
    return integerValue(message.value(QLatin1String("code"))).value_or(-1);
}

QString TencentSpeechMessageParser::errorMessage(const QJsonObject& message)
{
    const QJsonValue value = message.value(QLatin1String("message"));
    return value.isString() ? value.toString() : defaultErrorMessage.toString();
}

bool TencentSpeechMessageParser::isLastMessage(const QJsonObject& message)
{
    return integerValue(message.value(QLatin1String("final"))) == 1;
}

std::optional<TencentSpeechMessageParser::ResultFields> TencentSpeechMessageParser::resultFields(
    const QJsonObject& message)
{
    const QJsonValue resultValue = message.value(QLatin1String("result"));
    if (!resultValue.isObject())
        return std::nullopt;
    const QJsonObject result = resultValue.toObject();

    ResultFields fields;
    fields.startTime = integerValue(result.value(QLatin1String("start_time"))).value_or(0);
    fields.endTime = integerValue(result.value(QLatin1String("end_time"))).value_or(fields.startTime);
    const QJsonValue sentenceID = message.value(QLatin1String("sentence_id"));
    fields.id = sentenceID.isString() ? sentenceID.toString() : QString::number(fields.startTime);
    const QJsonValue source = result.value(QLatin1String("source_text"));
    fields.sourceText = source.isString() ? source.toString() : QString();
    const QJsonValue target = result.value(QLatin1String("target_text"));
    fields.targetText = target.isString() ? target.toString() : QString();
    const QJsonValue sentenceEnd = result.value(QLatin1String("sentence_end"));
    fields.isFinal = sentenceEnd.isBool() && sentenceEnd.toBool();
    return fields;
}

TencentSpeechMessageParser::Result TencentSpeechMessageParser::parseResult(const QJsonObject& message,
    double receivedUptime)
{
    const std::optional<ResultFields> fields = resultFields(message);
    if (!fields)
        return {};

    Result parsed;
    if (!fields->sourceText.isEmpty()) {
        SourceTranscriptUpdate update;
        update.id = fields->id;
        update.text = fields->sourceText;
        update.startTime = fields->startTime;
        update.endTime = fields->endTime;
        update.isFinal = fields->isFinal;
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
    if (parsed.source && onSourceUpdate)
        onSourceUpdate(*parsed.source);
    if (parsed.sentence && onSentence)
        onSentence(*parsed.sentence);
}

} // namespace sonvela
