#include "core/capture/AudioSource.h"

namespace sonvela {

QString rawValue(AudioSource source)
{
    switch (source) {
    case AudioSource::chrome:
        return QStringLiteral("Google Chrome");
    case AudioSource::system:
        return QStringLiteral("Mac 本机");
    }
    return {};
}

template <>
std::optional<AudioSource> fromRawValue<AudioSource>(const QString& text)
{
    for (AudioSource source : allCases<AudioSource>()) {
        if (text == rawValue(source))
            return source;
    }
    return std::nullopt;
}

template <>
const std::vector<AudioSource>& allCases<AudioSource>()
{
    static const std::vector<AudioSource> cases = { AudioSource::chrome, AudioSource::system };
    return cases;
}

} // namespace sonvela
