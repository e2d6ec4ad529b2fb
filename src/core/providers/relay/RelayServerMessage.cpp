#include "core/providers/relay/RelayServerMessage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace sonvela {

namespace {

// Parses any JSON text, a bare scalar included (QJsonDocument alone takes only objects and arrays).
std::optional<QJsonValue> parseJSON(const QByteArray& utf8)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error == QJsonParseError::NoError)
        return document.isObject() ? QJsonValue(document.object()) : QJsonValue(document.array());

    // A scalar at the top level: parse it as the only element of an array. Anything that is not exactly
    // one value (such as "1,2") fails here as well.
    const QJsonDocument wrapped = QJsonDocument::fromJson("[" + utf8 + "]", &error);
    if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
        return std::nullopt;
    return wrapped.array().first();
}

// A JSON number with a whole value that fits a signed 64-bit integer.
std::optional<int64_t> integralValue(const QJsonValue& value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number != std::trunc(number) || number < -9.2233720368547758e18
        || number >= 9.2233720368547758e18)
        return std::nullopt;
    // toInteger keeps integers beyond 2^53 exact where the parser stored them as integers.
    return value.toInteger(static_cast<qint64>(number));
}

RelayServerMessage make(RelayServerMessage::Kind kind)
{
    RelayServerMessage message;
    message.kind = kind;
    return message;
}

} // namespace

std::optional<RelayServerMessage> RelayServerMessage::parse(const QString& text)
{
    const std::optional<QJsonValue> value = parseJSON(text.toUtf8());
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        return make(Kind::ignored);

    const QJsonObject object = value->toObject();
    const QJsonValue type = object.value(QLatin1String("type"));
    if (!type.isString())
        return make(Kind::ignored);
    const QString typeName = type.toString();

    if (typeName == u"ready")
        return make(Kind::ready);
    if (typeName == u"stopped")
        return make(Kind::stopped);
    if (typeName == u"quota_exhausted")
        return make(Kind::quotaExhausted);

    if (typeName == u"error") {
        RelayServerMessage message = make(Kind::error);
        const QJsonValue code = object.value(QLatin1String("code"));
        message.errorCode = code.isString() ? code.toString() : QStringLiteral("unknown");
        return message;
    }

    if (typeName == u"relay_progress") {
        const std::optional<int64_t> forwarded = integralValue(object.value(QLatin1String("forwarded_audio_ms")));
        if (!forwarded || *forwarded < 0)
            return make(Kind::ignored);
        RelayServerMessage message = make(Kind::relayProgress);
        message.forwardedAudioMs = *forwarded;
        return message;
    }

    if (typeName == u"caption") {
        const QJsonValue sentenceID = object.value(QLatin1String("sentence_id"));
        const QJsonValue captionText = object.value(QLatin1String("text"));
        if (!sentenceID.isString() || !captionText.isString())
            return make(Kind::ignored);
        RelayServerMessage message = make(Kind::caption);
        message.caption.sentenceID = sentenceID.toString();
        message.caption.text = captionText.toString();
        const QJsonValue sourceText = object.value(QLatin1String("source_text"));
        if (sourceText.isString())
            message.caption.sourceText = sourceText.toString();
        const QJsonValue isFinal = object.value(QLatin1String("is_final"));
        message.caption.isFinal = isFinal.isBool() && isFinal.toBool();
        message.caption.speakerID = integralValue(object.value(QLatin1String("speaker_id")));
        return message;
    }

    return make(Kind::ignored);
}

} // namespace sonvela
