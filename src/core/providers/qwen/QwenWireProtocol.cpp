/*
 * Builds the Qwen realtime WebSocket address and the JSON client messages. endpoint checks the
 * region, then the workspace, then the finished URL, and throws on the first problem. The message
 * builders each return a fresh object, and nothing here keeps state between calls.
 */
#include "core/providers/qwen/QwenWireProtocol.h"

#include "core/session/RealtimeProviderError.h"

#include <QJsonArray>

#include <algorithm>

namespace sonvela::QwenWireProtocol {

namespace {

[[noreturn]] void fail(QStringView message)
{
    throw RealtimeProviderError::unsupportedConfiguration(message.toString());
}

// ASCII letters, digits and hyphens only. A dot or any non-ASCII character is refused, because the
// ID becomes a label of the host name.
bool isWorkspaceCharacter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') || u == u'-';
}

} // namespace

QUrl endpoint(const QString& workspaceID, const QString& region, const QString& modelID, const QwenHosts& hosts)
{
    // Exact, case-sensitive match with the two region codes; any other value fails before the
    // workspace is looked at.
    const bool mainland = region == mainlandRegion;
    if (!mainland && region != internationalRegion)
        fail(regionInvalidMessage);

    QString host;
    // A non-empty ID of at most 64 allowed characters becomes, for example,
    // ws-example.ap-southeast-1.maas.aliyuncs.com with the default suffix.
    if (!workspaceID.isEmpty()) {
        if (workspaceID.size() > maximumWorkspaceIDLength
            || !std::all_of(workspaceID.cbegin(), workspaceID.cend(), isWorkspaceCharacter))
            fail(workspaceInvalidMessage);
        host = workspaceID + u'.' + region + hosts.workspaceDomainSuffix;
    } else {
        host = mainland ? hosts.mainland : hosts.international;
    }

    QString address = hosts.scheme + QStringLiteral("://") + host;
    // A port appears in the address only when one is set.
    if (hosts.port)
        address += u':' + QString::number(*hosts.port);
    address += QStringLiteral("/api-ws/v1/realtime?model=") + modelID;
    // Strict parsing plus the empty-host test reject an address that the pieces could not form
    // into a usable URL.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        fail(addressInvalidMessage);
    return url;
}

QJsonObject sessionUpdate(const QString& sourceLanguage, const QString& targetLanguage)
{
    QJsonObject transcription { { "model", "qwen3-asr-flash-realtime" } };
    // Any code other than auto is sent as given; auto leaves language out.
    if (sourceLanguage != u"auto")
        transcription.insert("language", sourceLanguage);
    const QJsonObject session {
        { "modalities", QJsonArray { "text" } },
        { "sample_rate", 16000 },
        { "input_audio_format", "pcm" },
        { "input_audio_transcription", transcription },
        { "translation", QJsonObject { { "language", targetLanguage } } },
    };
    return QJsonObject { { "type", "session.update" }, { "session", session } };
}

QJsonObject sessionUpdate38(const QString& targetLanguage)
{
    const QJsonObject turnDetection { { "type", "speaker_detection" } };
    const QJsonObject session {
        { "output_modalities", QJsonArray { "text" } },
        { "audio", QJsonObject { { "input", QJsonObject { { "turn_detection", turnDetection } } } } },
        { "translation", QJsonObject { { "language", targetLanguage } } },
    };
    return QJsonObject { { "type", "session.update" }, { "session", session } };
}

QJsonObject audioAppend(const QByteArray& pcm)
{
    // Base64 output is pure ASCII, so the Latin-1 conversion loses nothing.
    return QJsonObject { { "type", "input_audio_buffer.append" },
        { "audio", QString::fromLatin1(pcm.toBase64()) } };
}

QJsonObject sessionFinish()
{
    return QJsonObject { { "type", "session.finish" } };
}

QByteArray authorizationValue(const QString& apiKey)
{
    return QByteArrayLiteral("Bearer ") + apiKey.toUtf8();
}

} // namespace sonvela::QwenWireProtocol
