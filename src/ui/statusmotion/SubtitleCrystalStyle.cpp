/*
 * Maps each activity state to how the status ring's arc moves: whether it orbits, and how many
 * seconds one orbit takes.
 */
#include "ui/statusmotion/SubtitleCrystalStyle.h"

namespace sonvela::SubtitleCrystalStyle {

bool orbiting(TranslationActivityState state)
{
    switch (state) {
    case TranslationActivityState::connecting:
    case TranslationActivityState::waiting:
    case TranslationActivityState::paused:
    case TranslationActivityState::restricted:
        return true;
    case TranslationActivityState::idle:
    case TranslationActivityState::receiving:
    case TranslationActivityState::stalled:
    case TranslationActivityState::failed:
        return false;
    }
    // Reached only for a value outside the listed enumerators, which then does not orbit.
    return false;
}

double period(TranslationActivityState state)
{
    switch (state) {
    case TranslationActivityState::paused:
        return 5.8;
    case TranslationActivityState::restricted:
        return 4.2;
    default:
        return 3.2;
    }
}

} // namespace sonvela::SubtitleCrystalStyle
