#pragma once

#include <QString>

#include <cstdint>
#include <vector>

namespace sonvela {

// Reads a RIFF WAVE file of 8-, 16-, 24- or 32-bit integer PCM or 32-bit float samples (plain or
// extensible format) into 32-bit float samples of one channel. The format is read first, so a caller
// can look at the sample rate and channel count before any sample is decoded. Files above 256 MiB and
// malformed chunks are refused with a ValidationFailure of the "AudioFile" domain.
class WaveFileReader {
public:
    static constexpr qint64 maximumFileBytes = 256LL * 1024 * 1024;

    // Opens the file and reads its format chunk.
    explicit WaveFileReader(const QString& path);

    double sampleRate() const { return m_sampleRate; }
    int channelCount() const { return m_channels; }
    // Whole frames in the data chunk.
    qint64 frameCount() const { return m_frameCount; }

    // Every frame's sample of the channel, on the ±1 scale.
    std::vector<float> readChannel(int channel) const;

private:
    QString m_path;
    double m_sampleRate = 0;
    int m_channels = 0;
    int m_bitsPerSample = 0;
    bool m_float = false;
    qint64 m_dataOffset = 0;
    qint64 m_frameCount = 0;
};

} // namespace sonvela
