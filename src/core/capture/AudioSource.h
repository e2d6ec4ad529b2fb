#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The audio the user picks for translation. The raw value is the stored preference value and the
// trace's "audio_source"; the display name is the text shown to the user.
enum class AudioSource {
    chrome, // "Google Chrome": only the playback streams of the running Chrome browser
    system, // "Mac 本机": everything played on the default output device
};

template <>
const RawValueTable<AudioSource>& rawValueTable<AudioSource>();

// The Chinese label of the source in the picker and the status log.
QString displayName(AudioSource source);

} // namespace sonvela
