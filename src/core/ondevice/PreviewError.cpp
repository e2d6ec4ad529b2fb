/*
 * Maps each preview failure kind to a fixed user-facing sentence; the constructor keeps it as
 * UTF-8 so what() returns a pointer into a member living as long as the error.
 */
#include "core/ondevice/PreviewError.h"

namespace sonvela {

PreviewError::PreviewError(Kind kind)
    : m_kind(kind)
    , m_utf8(errorDescription().toUtf8())
{
}

QString PreviewError::errorDescription() const
{
    switch (m_kind) {
    case Kind::unsupported:
        return QStringLiteral("本机不支持此语言的早期字幕预览");
    case Kind::speechAssetMissing:
        return QStringLiteral("本机语音资源尚未安装");
    case Kind::translationAssetMissing:
        return QStringLiteral("本机翻译资源尚未安装");
    case Kind::audioFormat:
        return QStringLiteral("本机语音模型不支持当前音频格式");
    }
    return {};
}

} // namespace sonvela
