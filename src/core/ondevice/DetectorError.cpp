/*
 * Builds each error's user-facing sentence from its kind. The constructor stores that sentence's
 * UTF-8 bytes once, so what() can return a pointer into them for as long as the error object
 * lives.
 */
#include "core/ondevice/DetectorError.h"

namespace sonvela {

DetectorError::DetectorError(Kind kind, QString localeIdentifier)
    : m_kind(kind)
    , m_localeIdentifier(std::move(localeIdentifier))
    , m_utf8(errorDescription().toUtf8())
{
}

QString DetectorError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unsupported:
        return QStringLiteral("本机不支持 ") + m_localeIdentifier + QStringLiteral(" 离线语音识别。");
    case Kind::unavailable:
        return QStringLiteral("本机不支持 Apple 离线语音识别。");
    case Kind::incompatibleAudioFormat:
        return QStringLiteral("Apple 离线语音识别不接受 16 kHz 单声道 PCM。");
    case Kind::uncertain:
        return QStringLiteral("这段语音不足以可靠识别语言，请播放更长的清晰语音或手动选择语言。");
    }
    // Reached only for a value outside the enumerators, which gives an empty description.
    return {};
}

} // namespace sonvela
