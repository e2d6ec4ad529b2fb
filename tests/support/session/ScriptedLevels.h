#pragma once

#include <QtGlobal>

namespace sonvela::test {

// What the scripted capture feeds a session: packets of 100 ms of 16 kHz PCM16, at the level the tests
// speak at and the level they fall silent at.
inline constexpr qsizetype packetBytes = 3200;
inline constexpr double loud = 0.2;
inline constexpr double quiet = 0.0;

} // namespace sonvela::test
