#pragma once

#include <QString>
#include <QStringView>

namespace sonvela::ProviderFailureMessages {

// User-facing failure texts that providers report and that the reconnect policy and the session
// controller recognise by exact text or by prefix. Providers must report these constants, never a
// retyped copy: a text changed here changes every place that matches it.

// --- Translation relay ---------------------------------------------------------------------------

// "error" code "translator_unavailable".
inline constexpr QStringView relayTranslatorUnavailable = u"翻译服务暂时不可用";
// The "start" message could not be sent.
inline constexpr QStringView relayConnectFailed = u"翻译服务连接失败";
// No "ready" within the connection time-out.
inline constexpr QStringView relayConnectTimedOut = u"连接超时，请检查网络";
// A receive failure while connect waits (thrown from connect).
inline constexpr QStringView relayConnectionInterrupted = u"翻译连接中断";
// A receive failure reported through onFailure.
inline constexpr QStringView relayConnectionInterruptedRetry = u"翻译连接中断，请重试";
// A binary audio send failed.
inline constexpr QStringView relayAudioSendFailed = u"音频发送失败，请重试";
// The upload queue overflowed.
inline constexpr QStringView relayAudioBacklogOverflow = u"网络过慢，音频积压过多";
// "error" code "session_active".
inline constexpr QStringView relaySessionActive = u"此账户已有一个翻译会话在进行";
// "error" code "content_check_blocked"; the same text as ContentRecoveryGate::blockedMessage.
inline constexpr QStringView relayContentCheckBlocked = u"翻译内容检查未通过；请切换片段后重试";
// connect ended by cancel(), "stopped" or "quota_exhausted" while waiting.
inline constexpr QStringView relayConnectionCancelled = u"翻译连接已取消";

// --- Tencent Cloud -------------------------------------------------------------------------------

// Service errors without a dedicated text read "腾讯云错误 <code>：<message>".
inline constexpr QStringView tencentErrorPrefix = u"腾讯云错误 ";
inline constexpr QStringView tencentErrorSeparator = u"：";

// Composes the text of a Tencent service error without a dedicated text.
inline QString tencentServiceError(qint64 code, const QString& message)
{
    return tencentErrorPrefix.toString() + QString::number(code) + tencentErrorSeparator.toString()
           + message;
}

// Prefixes of the Tencent service errors that are retried once.
inline constexpr QStringView tencentError6000Prefix = u"腾讯云错误 6000：";
inline constexpr QStringView tencentError6012Prefix = u"腾讯云错误 6012：";
inline constexpr QStringView tencentError6013Prefix = u"腾讯云错误 6013：";
inline constexpr QStringView tencentError7000Prefix = u"腾讯云错误 7000：";

// --- Alibaba Cloud (Qwen) ------------------------------------------------------------------------

// The receive loop ended (socket error, non-JSON message, handler error).
inline constexpr QStringView alibabaConnectionInterrupted = u"阿里云实时连接中断";
// Sending an audio append failed.
inline constexpr QStringView alibabaAudioSendFailed = u"阿里云音频发送失败";
// connect ended by cancel().
inline constexpr QStringView alibabaConnectionCancelled = u"阿里云连接已取消";

} // namespace sonvela::ProviderFailureMessages
