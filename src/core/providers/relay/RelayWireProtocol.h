#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace sonvela::RelayWireProtocol {

// The translation relay's WebSocket protocol as the client writes and reads it: one connection carries
// one session; the client sends "start", binary PCM frames and "stop"; the relay answers "ready",
// "caption", "relay_progress", "stopped", "quota_exhausted" or "error".

// The path of the relay endpoint on the account service's origin.
inline constexpr QStringView translatePath = u"/v1/translate";
// Time-out of the opening request.
inline constexpr int openingRequestTimeoutMs = 60000;

// Binary frames: 16 kHz mono PCM16, whole milliseconds, 32…64,000 bytes.
inline constexpr qsizetype bytesPerMillisecond = 32;
inline constexpr qsizetype maximumFrameBytes = 64000;

// The two relay tiers; "advanced" runs with automatic source detection only.
inline constexpr QStringView standardModel = u"standard";
inline constexpr QStringView advancedModel = u"advanced";

// Texts of the endpoint rules.
inline constexpr QStringView endpointRejectedMessage = u"仅支持安全连接或本机内部测试连接";
inline constexpr QStringView endpointInvalidMessage = u"翻译地址无效";
// The "quota_exhausted" message type (the error code of the same name has a shorter text).
inline constexpr QStringView quotaExhaustedMessage = u"可用翻译时长已用完，请查看账户额度";

// The user-facing text of an "error" message's code. Codes compare exactly (case-sensitive); any
// other code becomes "翻译服务暂时出错（<code>）".
QString errorText(const QString& code);

// The client's two text messages, as compact UTF-8 JSON.
QByteArray startMessage(const QString& sourceLanguage, const QString& targetLanguage, const QString& model);
QByteArray stopMessage();

// The value of the opening request's "Authorization" header.
QByteArray authorizationValue(const QString& accessToken);

} // namespace sonvela::RelayWireProtocol
