/*
 * Builds a PulseError from a libpulse code: libpulse's text for the code is fetched once, five
 * connection failures get a Chinese sentence, and a UTF-8 copy is stored so the pointer that
 * what() returns lives as long as the exception.
 */
#include "platform/pulse/PulseError.h"

#include <pulse/def.h>
#include <pulse/error.h>

namespace sonvela {

namespace {

QString describedInChinese(int code, const QString& rawText)
{
    switch (code) {
    case PA_ERR_CONNECTIONREFUSED:
        return QStringLiteral("无法连接声音服务器（未运行或拒绝连接）");
    case PA_ERR_INVALIDSERVER:
        return QStringLiteral("找不到声音服务器");
    case PA_ERR_CONNECTIONTERMINATED:
        return QStringLiteral("与声音服务器的连接已断开");
    case PA_ERR_TIMEOUT:
        return QStringLiteral("声音服务器响应超时");
    case PA_ERR_ACCESS:
        return QStringLiteral("声音服务器拒绝访问");
    // Any other code, including one pa_strerror has no text for, shows its raw text.
    default:
        return rawText;
    }
}

} // namespace

PulseError::PulseError(int code)
    : m_code(code)
{
    const char* text = pa_strerror(code);
    m_rawText = text != nullptr ? QString::fromUtf8(text) : QStringLiteral("Unknown error code");
    m_description = describedInChinese(code, m_rawText);
    m_utf8 = m_description.toUtf8();
}

} // namespace sonvela
