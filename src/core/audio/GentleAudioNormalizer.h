#pragma once

#include <QByteArray>

namespace sonvela {

// Raises quiet speech in 16 kHz mono PCM16 towards a fixed loudness, block by block (20 ms), with a
// gain that glides between blocks. It never attenuates below the input level and never lifts a
// block's peak past 0.94 of full scale. One instance belongs to one stream.
class GentleAudioNormalizer {
public:
    static constexpr double maximumGain = 4.0;
    // Samples per block: 20 ms at 16 kHz.
    static constexpr int blockSamples = 320;
    // RMS the gain aims for.
    static constexpr double targetRMS = 0.03;
    // Below this block RMS the audio is near silence and the desired gain is 1.
    static constexpr double silenceRMS = 0.0005;
    // Highest peak a raised block may reach.
    static constexpr double peakCeiling = 0.94;
    // Time constants of the gain when rising and when falling or steady, in seconds.
    static constexpr double riseTimeConstant = 0.04;
    static constexpr double fallTimeConstant = 0.06;

    GentleAudioNormalizer() = default;

    // Returns data of the same length; a trailing odd byte is passed through unchanged. Blocks whose
    // gain stays at unity are not rewritten (and if none is, the input is returned as is).
    QByteArray process(const QByteArray& data);
    void reset();

    // The gain reached at the end of the previous block, within 1…maximumGain.
    double gain() const { return m_gain; }

private:
    double m_gain = 1.0;
};

} // namespace sonvela
