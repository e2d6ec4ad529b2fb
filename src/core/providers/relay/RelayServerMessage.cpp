/*
 * Classifies one relay text frame by its "type" member and copies the members each kind needs. It
 * reads them through the JsonFields helpers, which yield nothing for absent or mistyped members.
 * Text that does not parse as JSON returns nothing; any other input yields a message, with ignored
 * as the catch-all.
 */
#include "core/providers/relay/RelayServerMessage.h"

#include "core/net/JsonFields.h"

namespace sonvela {

namespace {

// A message of the given kind with every other member left at its default.
RelayServerMessage make(RelayServerMessage::Kind kind)
{
    RelayServerMessage message;
    message.kind = kind;
    return message;
}

} // namespace

std::optional<RelayServerMessage> RelayServerMessage::parse(const QByteArray& utf8)
{
    const std::optional<QJsonValue> value = parseJsonValue(utf8);
    if (!value)
        return std::nullopt;
    if (!value->isObject())
        return make(Kind::ignored);

    const QJsonObject object = value->toObject();
    const std::optional<QString> type = stringMember(object, QLatin1String("type"));
    if (!type)
        return make(Kind::ignored);
    const QString& typeName = *type;

    // Type names compare case-sensitively; these three kinds carry no members.
    if (typeName == u"ready")
        return make(Kind::ready);
    if (typeName == u"stopped")
        return make(Kind::stopped);
    if (typeName == u"quota_exhausted")
        return make(Kind::quotaExhausted);

    if (typeName == u"error") {
        RelayServerMessage message = make(Kind::error);
        // An error is accepted even without a code; the code then falls back to unknown.
        message.errorCode = stringMember(object, QLatin1String("code")).value_or(QStringLiteral("unknown"));
        return message;
    }

    if (typeName == u"relay_progress") {
        const std::optional<int64_t> forwarded = integralMember(object, QLatin1String("forwarded_audio_ms"));
        // A missing, non-integral or negative count drops the whole progress message instead of
        // clamping it to zero.
        if (!forwarded || *forwarded < 0)
            return make(Kind::ignored);
        RelayServerMessage message = make(Kind::relayProgress);
        message.forwardedAudioMs = *forwarded;
        return message;
    }

    if (typeName == u"caption") {
        // sentence_id and text are required. source_text, is_final and speaker_id fall back to
        // empty, false and absent.
        std::optional<QString> sentenceID = stringMember(object, QLatin1String("sentence_id"));
        std::optional<QString> captionText = stringMember(object, QLatin1String("text"));
        if (!sentenceID || !captionText)
            return make(Kind::ignored);
        RelayServerMessage message = make(Kind::caption);
        message.caption.sentenceID = std::move(*sentenceID);
        message.caption.text = std::move(*captionText);
        message.caption.sourceText = stringMember(object, QLatin1String("source_text")).value_or(QString());
        message.caption.isFinal = boolMember(object, QLatin1String("is_final")).value_or(false);
        message.caption.speakerID = integralMember(object, QLatin1String("speaker_id"));
        return message;
    }

    return make(Kind::ignored);
}

} // namespace sonvela
