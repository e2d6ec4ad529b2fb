#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace sonvela {

// One captured buffer turned into the system's audio format: 16 kHz mono signed 16-bit little-endian PCM
// and its RMS level (0 to 1).
struct ConvertedAudio {
    QByteArray data;
    double rmsLevel = 0;

    friend bool operator==(const ConvertedAudio&, const ConvertedAudio&) = default;
};

namespace AudioCaptureConverter {

// Converts interleaved 32-bit float frames of one or two channels (left first). Stereo frames are mixed
// with the equal-power rule; every value is clamped to [-1, 1] (not-a-number counts as 1), scaled by 32767
// and rounded half away from zero. The RMS level is computed from the clamped values. No frames, or a
// channel count other than 1 or 2, give an empty result.
ConvertedAudio convert(const float* samples, qsizetype frameCount, int channelCount);

} // namespace AudioCaptureConverter

} // namespace sonvela
