/*
 * Builds capture errors through named factories over one private constructor, and turns each kind
 * into the Chinese sentence shown to the user; only the audio-format kind appends its detail.
 */
#include "core/capture/CaptureError.h"

namespace sonvela {

CaptureError::CaptureError(Kind kind, QString detail)
    : m_kind(kind)
    , m_detail(std::move(detail))
{
    // Encoded once here, so what() can hand out a pointer that stays valid as long as the error
    // does.
    m_utf8 = errorDescription().toUtf8();
}

CaptureError CaptureError::unexpectedAudioFormat(QString detail)
{
    return CaptureError(Kind::unexpectedAudioFormat, std::move(detail));
}

CaptureError CaptureError::permissionDenied()
{
    return CaptureError(Kind::permissionDenied, {});
}

CaptureError CaptureError::noDisplay()
{
    return CaptureError(Kind::noDisplay, {});
}

CaptureError CaptureError::noChrome()
{
    return CaptureError(Kind::noChrome, {});
}

QString CaptureError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unexpectedAudioFormat:
        return QStringLiteral("音频格式不符合 16 kHz 单声道 PCM：") + m_detail;
    case Kind::permissionDenied:
        return QStringLiteral("声音服务器拒绝了 Quillory 的录音；请在声音服务器或沙盒的权限设置中允许它录音，退出并重新打开后重试。");
    case Kind::noDisplay:
        return QStringLiteral("没有可捕获的显示器");
    case Kind::noChrome:
        return QStringLiteral("未发现运行中的 Chrome。请打开 Chrome 后重试。");
    }
    return {};
}

} // namespace sonvela
