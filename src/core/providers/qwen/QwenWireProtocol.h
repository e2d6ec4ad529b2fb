#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <QUrl>

#include <optional>

namespace sonvela {

// The DashScope realtime hosts a Qwen connection may use. The defaults are the service's published
// endpoints; tests point them at a loopback server.
struct QwenHosts {
    // The realtime host of the mainland region ("cn-beijing").
    QString mainland = QStringLiteral("dashscope.aliyuncs.com");
    // The realtime host of the international region ("ap-southeast-1").
    QString international = QStringLiteral("dashscope-intl.aliyuncs.com");
    // Appended to "<workspace>.<region>" to form a workspace host; begins with a dot.
    QString workspaceDomainSuffix = QStringLiteral(".maas.aliyuncs.com");
    QString scheme = QStringLiteral("wss");
    // A port for the address; the service's addresses carry none.
    std::optional<quint16> port;

    bool operator==(const QwenHosts&) const = default;
};

// Everything the Qwen provider writes towards DashScope's realtime interface: the two model
// identifiers, the WebSocket address and the client messages. Stateless.
namespace QwenWireProtocol {

// The default model; accepts every source language.
inline constexpr QStringView modelID = u"qwen3.5-livetranslate-flash-realtime";
// The speaker-detection tier; accepts only automatic source detection.
inline constexpr QStringView model38ID = u"qwen3.8-livetranslate-flash-realtime";

inline constexpr QStringView mainlandRegion = u"cn-beijing";
inline constexpr QStringView internationalRegion = u"ap-southeast-1";
inline constexpr qsizetype maximumWorkspaceIDLength = 64;

inline constexpr QStringView regionInvalidMessage = u"DASHSCOPE_REGION 仅支持 cn-beijing 或 ap-southeast-1";
inline constexpr QStringView workspaceInvalidMessage = u"DASHSCOPE_WORKSPACE_ID 格式无效";
inline constexpr QStringView addressInvalidMessage = u"阿里云 WebSocket 地址无效";

// "<scheme>://<host>/api-ws/v1/realtime?model=<model>" for the region and the optional workspace.
// Throws RealtimeProviderError with one of the three messages above; the region is checked first.
QUrl endpoint(const QString& workspaceID, const QString& region, const QString& modelID,
    const QwenHosts& hosts = QwenHosts {});

// The default model's session update; "language" of the transcription settings is left out for
// the source code "auto".
QJsonObject sessionUpdate(const QString& sourceLanguage, const QString& targetLanguage);
// The 3.8 tier's session update: speaker detection, text output, the target language only.
QJsonObject sessionUpdate38(const QString& targetLanguage);
// One audio chunk, base64 in one "input_audio_buffer.append" message.
QJsonObject audioAppend(const QByteArray& pcm);
QJsonObject sessionFinish();

// The value of the "Authorization" header of the opening request.
QByteArray authorizationValue(const QString& apiKey);

} // namespace QwenWireProtocol

} // namespace sonvela
