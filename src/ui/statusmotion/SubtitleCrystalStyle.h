#pragma once

#include "core/health/TranslationActivityState.h"

namespace sonvela {

// The per-state rules of the status ring.
namespace SubtitleCrystalStyle {

// True for connecting, waiting, paused and restricted: the arc orbits.
bool orbiting(TranslationActivityState state);
// Orbit period in seconds: paused 5.8, restricted 4.2, every other state 3.2.
double period(TranslationActivityState state);

} // namespace SubtitleCrystalStyle

} // namespace sonvela
