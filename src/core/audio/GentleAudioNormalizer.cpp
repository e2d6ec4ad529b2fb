#include "core/audio/GentleAudioNormalizer.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace sonvela {

namespace {

constexpr double kFullScale = 32768.0;
constexpr double kSampleRate = 16000.0;

int16_t sampleAt(const char* bytes, qsizetype index)
{
    return qFromLittleEndian<qint16>(bytes + index * 2);
}

// Rounds to the nearest integer, halves away from zero, and clamps to the PCM16 range. Exact for the
// magnitudes that occur here (a sample times at most the maximum gain), without a library call.
qint16 roundToSample(double value)
{
    auto whole = static_cast<int64_t>(value); // truncates towards zero
    const double fraction = value - static_cast<double>(whole);
    if (fraction >= 0.5)
        ++whole;
    else if (fraction <= -0.5)
        --whole;
    return static_cast<qint16>(std::clamp<int64_t>(whole, -32768, 32767));
}

} // namespace

QByteArray GentleAudioNormalizer::process(const QByteArray& data)
{
    if (data.size() < 2)
        return data;

    // The result shares the input until the first block is rewritten; detaching then makes the one copy.
    QByteArray result = data;
    const char* input = data.constData();
    char* output = nullptr;
    const qsizetype sampleCount = data.size() / 2;

    for (qsizetype blockStart = 0; blockStart < sampleCount; blockStart += blockSamples) {
        const qsizetype n = std::min<qsizetype>(blockSamples, sampleCount - blockStart);

        // Integer sums are exact (at most 320 × 2^30), so this equals summing (sample / 32768)².
        int peakMagnitude = 0;
        int64_t sumOfSquares = 0;
        for (qsizetype i = 0; i < n; ++i) {
            const int sample = sampleAt(input, blockStart + i);
            peakMagnitude = std::max(peakMagnitude, std::abs(sample));
            sumOfSquares += static_cast<int64_t>(sample) * sample;
        }
        const double peak = peakMagnitude / kFullScale;
        const double rms
            = std::sqrt(static_cast<double>(sumOfSquares) / (kFullScale * kFullScale) / static_cast<double>(n));

        const double desired = rms >= silenceRMS ? std::clamp(targetRMS / rms, 1.0, maximumGain) : 1.0;
        const double ceiling = peak > 0 ? std::clamp(peakCeiling / peak, 1.0, maximumGain) : maximumGain;
        const double target = std::min(desired, ceiling);
        const double start = std::min(m_gain, ceiling);
        const double timeConstant = target > start ? riseTimeConstant : fallTimeConstant;
        const double blockSeconds = static_cast<double>(n) / kSampleRate;
        const double end = start + (target - start) * (1.0 - std::exp(-blockSeconds / timeConstant));

        if (start > 1.0 || end > 1.0) {
            if (!output)
                output = result.data();
            const double rise = end - start;
            for (qsizetype t = 1; t <= n; ++t) {
                const qsizetype index = blockStart + t - 1;
                const double factor = start + rise * static_cast<double>(t) / static_cast<double>(n);
                qToLittleEndian<qint16>(roundToSample(sampleAt(input, index) * factor), output + index * 2);
            }
        }
        m_gain = end;
    }
    return result;
}

void GentleAudioNormalizer::reset()
{
    m_gain = 1.0;
}

} // namespace sonvela
