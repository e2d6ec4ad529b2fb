#pragma once

#include <QCoroTask>
#include <QSize>
#include <QString>

#include <cstdint>

namespace sonvela {

class SubtitleAdjustmentHost;

// The living-edge movie: 90 captures of a host, one every 67 ms of the continuous clock, encoded as an
// H.264 MPEG-4 movie of `size` pixels at 2 Mbit/s on average (each capture scaled onto a cleared frame) at presentation times
// n / 15 s, so 6 s at 15 frames a second, one loop of the edge light. The movie replaces a file at
// `path` only once complete (the writer's temporary file and rename). Capture failures throw the
// "AdjustmentVideoBuffer" error; the writer's own errors (VideoWriterError) pass through.
namespace SubtitleAdjustmentRecording {

inline constexpr int frameCount = 90;
inline constexpr int framesPerSecond = 15;
inline constexpr double framePause = 0.067;
// The movie's average bit rate, bit/s.
inline constexpr int64_t averageBitRate = 2'000'000;

QCoro::Task<void> record(SubtitleAdjustmentHost& host, QString path, QSize size);

} // namespace SubtitleAdjustmentRecording

} // namespace sonvela
