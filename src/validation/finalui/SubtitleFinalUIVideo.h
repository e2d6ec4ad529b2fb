#pragma once

#include <QCoroTask>

#include <cstdint>

namespace sonvela {

class ValidationOutputDirectory;

// The twelve-second offline motion video of the subtitle assembly: the ring face beside the glass bubble
// on the light, dark and complex backdrops, driven by a fixed script of seven activity states and texts.
// Every frame is computed from the overlay's motion models (ring, bubble, glint), drawn offscreen and
// appended to "native-offline-motion.mp4" (H.264, 1130 × 360, 4 Mbit/s on average, 360 frames at n / 30 s). Frames 43 and 315
// are also written as "native-motion-frame-43.png" and "native-motion-frame-315.png" at the capture's
// own resolution. The movie replaces an earlier one only once complete.
namespace SubtitleFinalUIVideo {

inline constexpr int width = 1130;
inline constexpr int height = 360;
inline constexpr int frameCount = 360;
inline constexpr int framesPerSecond = 30;
// The movie's average bit rate, bit/s.
inline constexpr int64_t averageBitRate = 4'000'000;

QCoro::Task<void> renderVideo(const ValidationOutputDirectory& directory);

} // namespace SubtitleFinalUIVideo

} // namespace sonvela
