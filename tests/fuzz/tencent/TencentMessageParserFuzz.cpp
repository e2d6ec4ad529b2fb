// A service message as the Tencent client reads it: JSON text, the top-level fields, the result's
// fields with their defaults, the update and the sentence, the latency observation and the error text.

#include "core/net/JsonFields.h"
#include "core/providers/tencent/TencentLatencyRecorder.h"
#include "core/providers/tencent/TencentSpeechMessageParser.h"
#include "core/providers/tencent/TranslationClient.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QJsonValue> value = parseJsonValue(text);
    if (!value || !value->isObject())
        return 0;
    const QJsonObject message = value->toObject();

    const int64_t code = TencentSpeechMessageParser::code(message);
    const QString readable = TranslationClient::readableError(code, TencentSpeechMessageParser::errorMessage(message));
    const bool last = TencentSpeechMessageParser::isLastMessage(message);
    const TencentSpeechMessageParser::Result parsed = TencentSpeechMessageParser::parseResult(message, 1.0);
    if (parsed.source && parsed.sentence && parsed.source->id != parsed.sentence->id)
        __builtin_trap();

    TencentLatencyRecorder recorder;
    recorder.recordPacket(0, 6400, 0.5, 0.2);
    recorder.markSent(6400, 6400, 0.6, 0.61);
    const std::optional<LatencyProviderObservation> observation = recorder.observe(message, 1.0);
    if (observation && !observation->hasSource && !observation->hasTarget)
        __builtin_trap();
    static_cast<void>(readable);
    static_cast<void>(last);
    return 0;
}
