/*
 * Feeds GentleAudioNormalizer little-endian 16-bit PCM and checks the returned samples and gain()
 * against closed-form values. Over blocks of 320 samples, the gain takes an exponential step
 * towards a desired level, and each step is spread linearly across the block's samples. The tests
 * also cover the bounds on the gain: it drops to 1 on a loud peak, stops at maximumGain, and is
 * capped by the next block's peak. Odd trailing bytes, short final blocks and reset() are covered
 * too.
 */
#include "core/audio/GentleAudioNormalizer.h"

#include <QByteArray>
#include <QtEndian>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <vector>

using namespace sonvela;

namespace {

// Each sample becomes two little-endian bytes, so n samples give 2n bytes.
QByteArray pcm(const std::vector<int16_t>& samples)
{
    QByteArray data(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (size_t index = 0; index < samples.size(); ++index)
        qToLittleEndian<qint16>(samples[index], data.data() + index * 2);
    return data;
}

// Integer division drops an odd trailing byte, so a 641-byte buffer yields 320 samples.
std::vector<int16_t> samplesOf(const QByteArray& data)
{
    std::vector<int16_t> samples(static_cast<size_t>(data.size() / 2));
    for (size_t index = 0; index < samples.size(); ++index)
        samples[index] = qFromLittleEndian<qint16>(data.constData() + index * 2);
    return samples;
}

std::vector<int16_t> constant(int16_t value, size_t count)
{
    return std::vector<int16_t>(count, value);
}

// A block whose gain rises from 1 after a quiet block of constant 491 (RMS and peak 491/32768).
constexpr double kGainAfterOneBlockOf491 = 1.3943028;

} // namespace

TEST(GentleAudioNormalizer, QuietBlockRampsLinearlyTowardsTheRisingGain)
{
    GentleAudioNormalizer normalizer;
    const std::vector<int16_t> output = samplesOf(normalizer.process(pcm(constant(491, 320))));

    // D = 0.03 / (491/32768) ≈ 2.0021, C = 4, τ = 0.04: g′ = 1 + 1.0021 × (1 − e^−0.5).
    const double desired = 0.03 / (491.0 / 32768.0);
    // Worked: 0.03 / 0.014984 ≈ 2.0021 and 1 − e^−0.5 ≈ 0.3935, so the gain is 1 + 1.0021 × 0.3935
    // ≈ 1.3943. The −0.5 is one 320-sample block (0.02 s at the 16000 per second used in the
    // short-block test) divided by τ.
    const double expectedGain = 1.0 + (desired - 1.0) * (1.0 - std::exp(-0.5));
    EXPECT_NEAR(normalizer.gain(), expectedGain, 1e-12);
    EXPECT_NEAR(normalizer.gain(), kGainAfterOneBlockOf491, 1e-6);

    ASSERT_EQ(output.size(), 320u);
    for (size_t t = 1; t <= output.size(); ++t) {
        // The factor for sample t moves linearly from 1 and reaches the new gain only at the last
        // sample. For t = 1 it gives 491 × 1.00123 ≈ 491.6, which rounds to 492; for t = 320 it
        // gives 491 × 1.3943 ≈ 684.6, which rounds to 685.
        const double factor = 1.0 + (expectedGain - 1.0) * static_cast<double>(t) / 320.0;
        EXPECT_EQ(output[t - 1], static_cast<int16_t>(std::round(491 * factor))) << "sample " << t;
    }
    EXPECT_EQ(output.back(), 685);
    EXPECT_EQ(output.front(), 492);
}

TEST(GentleAudioNormalizer, NegativeSamplesRoundAwayFromZeroLikePositiveOnes)
{
    std::vector<int16_t> input;
    for (int index = 0; index < 320; ++index)
        input.push_back(index % 2 == 0 ? 491 : -491);
    GentleAudioNormalizer normalizer;
    const std::vector<int16_t> output = samplesOf(normalizer.process(pcm(input)));

    GentleAudioNormalizer positive;
    const std::vector<int16_t> reference = samplesOf(positive.process(pcm(constant(491, 320))));
    for (size_t index = 0; index < output.size(); ++index)
        EXPECT_EQ(output[index], index % 2 == 0 ? reference[index] : -reference[index]) << index;
}

TEST(GentleAudioNormalizer, LoudPeakDropsGainToUnityAndPassesTheBlockUntouched)
{
    GentleAudioNormalizer normalizer;
    // The gain is first raised above 1.8, so the block below shows a high carried gain being
    // dropped rather than a gain that never rose.
    for (int block = 0; block < 5; ++block)
        normalizer.process(pcm(constant(491, 320)));
    ASSERT_GT(normalizer.gain(), 1.8);

    // Peak 0.97 of full scale: ceiling 1, so the block starts and ends at unity.
    std::vector<int16_t> loud = constant(200, 320);
    loud[100] = 31785;
    loud[200] = -31785;
    const QByteArray input = pcm(loud);
    const QByteArray output = normalizer.process(input);
    // Byte equality means even the 200-valued samples around the peaks are not scaled.
    EXPECT_EQ(output, input);
    EXPECT_EQ(normalizer.gain(), 1.0);
}

TEST(GentleAudioNormalizer, GainStopsAtFourAndACarriedGainIsCappedByTheNextPeak)
{
    // Very quiet speech (RMS 40/32768) wants far more than fourfold; the gain settles at 4.
    std::vector<int16_t> whisper;
    for (int index = 0; index < 320; ++index)
        whisper.push_back(index % 2 == 0 ? 40 : -40);
    GentleAudioNormalizer normalizer;
    std::vector<int16_t> output;
    for (int round = 0; round < 100; ++round) {
        output = samplesOf(normalizer.process(pcm(whisper)));
        ASSERT_LE(normalizer.gain(), GentleAudioNormalizer::maximumGain) << round;
    }
    EXPECT_NEAR(normalizer.gain(), GentleAudioNormalizer::maximumGain, 1e-9);
    // The last sample, index 319, is odd and so −40; at gain 4 it becomes −160.
    EXPECT_EQ(output.back(), -160);

    // A block with peaks at half scale arrives while the gain is 4: its ceiling (0.94 / 0.5 = 1.88)
    // caps the starting gain, so no sample passes 0.94 of full scale.
    std::vector<int16_t> peaked = whisper;
    peaked[10] = 16384;
    peaked[11] = -16384;
    output = samplesOf(normalizer.process(pcm(peaked)));
    int loudest = 0;
    for (int16_t sample : output)
        loudest = std::max(loudest, std::abs(int(sample)));
    // At the capped gain of 1.88, a peak of 16384 becomes about 30801.9, just under this bound.
    EXPECT_LE(loudest, 30802); // 0.94 × 32768, rounded
    EXPECT_GT(loudest, 30000); // still raised, close to the ceiling
    EXPECT_LE(normalizer.gain(), 0.94 / 0.5);
    EXPECT_GE(normalizer.gain(), 1.0);
}

TEST(GentleAudioNormalizer, NearSilencePassesUnchangedAndGainDecaysTowardsUnity)
{
    GentleAudioNormalizer normalizer;
    // RMS below 0.0005 (16/32768 ≈ 0.00049): desired gain 1, nothing to raise.
    const QByteArray hiss = pcm(constant(16, 320));
    EXPECT_EQ(normalizer.process(hiss), hiss);
    EXPECT_EQ(normalizer.gain(), 1.0);

    normalizer.process(pcm(constant(491, 320)));
    const double raised = normalizer.gain();
    ASSERT_NEAR(raised, kGainAfterOneBlockOf491, 1e-6);

    // Zeros: D = 1, C = 4, falling with τ = 0.06; zeros stay zeros.
    const QByteArray silence(640, '\0');
    EXPECT_EQ(normalizer.process(silence), silence);
    // With raised ≈ 1.3943 and e^(−0.02/0.06) ≈ 0.7165, one block of zeros brings the gain down to
    // about 1.2825.
    EXPECT_NEAR(normalizer.gain(), 1.0 + (raised - 1.0) * std::exp(-0.02 / 0.06), 1e-12);

    normalizer.reset();
    EXPECT_EQ(normalizer.gain(), 1.0);
}

TEST(GentleAudioNormalizer, ShortFinalBlockUsesItsOwnLength)
{
    // 420 samples: a block of 320, then one of 100 (6.25 ms) that continues the glide.
    GentleAudioNormalizer normalizer;
    // The 420 samples are split inside process(). The expected gain chains two exponential steps,
    // the second over 100/16000 s instead of 0.02 s.
    normalizer.process(pcm(constant(491, 420)));

    const double desired = 0.03 / (491.0 / 32768.0);
    const double afterFirst = 1.0 + (desired - 1.0) * (1.0 - std::exp(-0.02 / 0.04));
    const double afterSecond = afterFirst + (desired - afterFirst) * (1.0 - std::exp(-(100.0 / 16000.0) / 0.04));
    EXPECT_NEAR(normalizer.gain(), afterSecond, 1e-12);
}

TEST(GentleAudioNormalizer, OddAndTinyInputsKeepTheirLengthAndTrailingByte)
{
    GentleAudioNormalizer normalizer;
    const QByteArray oneByte("\x7f", 1);
    // A single byte holds no whole sample, so it comes back as given, as an empty buffer does, and
    // the gain stays at 1.
    EXPECT_EQ(normalizer.process(oneByte), oneByte);
    EXPECT_EQ(normalizer.process(QByteArray()), QByteArray());
    EXPECT_EQ(normalizer.gain(), 1.0);

    QByteArray odd = pcm(constant(491, 320));
    odd.append('\x5a');
    ASSERT_EQ(odd.size(), 641);
    const QByteArray output = normalizer.process(odd);
    ASSERT_EQ(output.size(), 641);
    EXPECT_EQ(output.back(), '\x5a');
    // The first 640 bytes are processed as a normal 320-sample block and end at 685, as in the
    // first test.
    EXPECT_EQ(samplesOf(output.left(640)).back(), 685);
    // The caller's buffer is not modified.
    EXPECT_EQ(samplesOf(odd.left(640)).back(), 491);
}
