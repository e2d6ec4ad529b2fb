/*
 * Maps each audio source to its stored raw value and to the label shown to the user.
 */
#include "core/capture/AudioSource.h"

namespace sonvela {

template <>
const RawValueTable<AudioSource>& rawValueTable<AudioSource>()
{
    static const RawValueTable<AudioSource> table {
        { AudioSource::chrome, "Google Chrome" },
        { AudioSource::system, "Mac 本机" },
    };
    return table;
}

QString displayName(AudioSource source)
{
    switch (source) {
    case AudioSource::chrome:
        return QStringLiteral("Google Chrome");
    case AudioSource::system:
        // The whole desktop's audio: the default output device's monitor.
        return QStringLiteral("系统音频");
    }
    // Reached only for a value outside both enumerators; gives an empty name.
    return {};
}

} // namespace sonvela
