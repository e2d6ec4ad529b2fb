/*
 * Gives each error kind a fixed name for what(); a value outside the enum gets the generic name.
 */
#include "core/voice/LocalVoiceError.h"

namespace sonvela {

const char* LocalVoiceError::what() const noexcept
{
    switch (m_kind) {
    case Kind::unavailable:
        return "LocalVoiceError.unavailable";
    case Kind::invalidAudio:
        return "LocalVoiceError.invalidAudio";
    }
    return "LocalVoiceError";
}

} // namespace sonvela
