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

} // namespace sonvela
