#include "core/capture/AudioCaptureConverter.h"

#include <QtEndian>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace sonvela {

// The rule, in double precision, for every frame:
//   x = left (one channel) or (left + right) × 0.7071067811865476 (two channels);
//   x = 1 if x ≥ 1 or x is not a number, else max(x, −1)  (the equal-power rule of PCMDownmixer);
//   sample = x × 32767 rounded half away from zero; the RMS level sums x².
// Rounding without branches (they cost more than the arithmetic on speech): the truncated value plus the
// truncation of twice the remaining fraction, which is ±1 exactly when the fraction reaches ±0.5. Both
// steps are exact in double precision. The vector path below computes exactly the same values.

namespace {

constexpr double equalPower = 0.7071067811865476;

inline double clampedUnit(double x)
{
    x = x < 1.0 ? x : 1.0; // not a number gives 1
    return x > -1.0 ? x : -1.0;
}

inline int32_t scaledSample(double x)
{
    const double scaled = x * 32767.0;
    const auto whole = static_cast<int32_t>(scaled);
    const double fraction = scaled - static_cast<double>(whole);
    return whole + static_cast<int32_t>(fraction + fraction);
}

#if defined(__SSE2__)
// Two frames' mixed values: clamped, squared into `squares`, scaled and rounded to int32 (low half).
inline __m128i scaledPair(__m128d x, __m128d& squares)
{
    x = _mm_min_pd(x, _mm_set1_pd(1.0)); // not a number gives the second operand, 1
    x = _mm_max_pd(x, _mm_set1_pd(-1.0));
    squares = _mm_add_pd(squares, _mm_mul_pd(x, x));
    const __m128d scaled = _mm_mul_pd(x, _mm_set1_pd(32767.0));
    const __m128i whole = _mm_cvttpd_epi32(scaled);
    const __m128d fraction = _mm_sub_pd(scaled, _mm_cvtepi32_pd(whole));
    return _mm_add_epi32(whole, _mm_cvttpd_epi32(_mm_add_pd(fraction, fraction)));
}

// Converts frames in steps of four; returns how many it converted.
qsizetype convertStereoVectors(const float* samples, qsizetype frameCount, uchar* out, double& sumOfSquares)
{
    const __m128d weight = _mm_set1_pd(equalPower);
    __m128d squaresLow = _mm_setzero_pd();
    __m128d squaresHigh = _mm_setzero_pd();
    qsizetype i = 0;
    for (; i + 4 <= frameCount; i += 4) {
        const __m128 first = _mm_loadu_ps(samples + 2 * i); // l0 r0 l1 r1
        const __m128 second = _mm_loadu_ps(samples + 2 * i + 4); // l2 r2 l3 r3
        const __m128 left = _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 right = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        const __m128d low = _mm_mul_pd(_mm_add_pd(_mm_cvtps_pd(left), _mm_cvtps_pd(right)), weight);
        const __m128d high = _mm_mul_pd(
            _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(left, left)), _mm_cvtps_pd(_mm_movehl_ps(right, right))), weight);
        const __m128i rounded
            = _mm_unpacklo_epi64(scaledPair(low, squaresLow), scaledPair(high, squaresHigh));
        // Values lie within ±32767, so the saturating pack changes nothing; x86 stores little-endian.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(rounded, _mm_setzero_si128()));
    }
    double lanes[2];
    _mm_storeu_pd(lanes, _mm_add_pd(squaresLow, squaresHigh));
    sumOfSquares += lanes[0] + lanes[1];
    return i;
}
#endif

} // namespace

ConvertedAudio AudioCaptureConverter::convert(const float* samples, qsizetype frameCount, int channelCount)
{
    ConvertedAudio result;
    if (samples == nullptr || frameCount <= 0 || (channelCount != 1 && channelCount != 2))
        return result;

    result.data = QByteArray(frameCount * 2, Qt::Uninitialized);
    auto* out = reinterpret_cast<uchar*>(result.data.data());
    double sumOfSquares = 0;
    qsizetype i = 0;
    if (channelCount == 2) {
#if defined(__SSE2__)
        i = convertStereoVectors(samples, frameCount, out, sumOfSquares);
#endif
        for (; i < frameCount; ++i) {
            const double x = clampedUnit(
                (static_cast<double>(samples[2 * i]) + static_cast<double>(samples[2 * i + 1])) * equalPower);
            qToLittleEndian<int16_t>(static_cast<int16_t>(scaledSample(x)), out + 2 * i);
            sumOfSquares += x * x;
        }
    } else {
        for (; i < frameCount; ++i) {
            const double x = clampedUnit(samples[i]);
            qToLittleEndian<int16_t>(static_cast<int16_t>(scaledSample(x)), out + 2 * i);
            sumOfSquares += x * x;
        }
    }
    result.rmsLevel = std::sqrt(sumOfSquares / static_cast<double>(frameCount));
    return result;
}

} // namespace sonvela
