/*
 * Tests that AuralumeUniform packs an AuralumeSample, two sizes and a four-float quiet grid into a
 * 112-byte block of 28 floats, read back lane by lane, and that the wordmark weight taken from the
 * sample's logo value dims the brightness lane and, together with neutral, chooses the quiet
 * program.
 */
#include "ui/lighteffect/AuralumeUniform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace sonvela {
namespace {

std::array<float, 28> bytesOf(const AuralumeUniform& uniform)
{
    // Reads the block as 28 floats, in the order the expected array lists its lanes.
    std::array<float, 28> floats {};
    std::memcpy(floats.data(), &uniform, sizeof uniform);
    return floats;
}

TEST(AuralumeUniformTest, TheBlockCarriesTheSampleLaneByLane)
{
    AuralumeSample sample = AuralumeSample::preset(AuralumeMode::stalled);
    sample.logo = 0; // W = 0
    sample.phase = 3.5;
    sample.weave = 0.25;
    sample.peakA = -0.5;
    sample.peakB = 0.125;
    sample.violetCyan = 0.75;
    sample.redBlue = 0.375;
    sample.neutral = 0.0625;
    const AuralumeUniform uniform(sample, QSizeF(133, 61), QSizeF(132, 60), { 0.25f, 0.5f, 1, 0 });
    const std::array<float, 28> expected {
        133, 61, 3.5f, 0.34f, // geom
        0, 1, 0.85f, 0, // flow: sat, tintMix, bright × (1 − W), cool
        0, 132, 60, 0.0625f, // connect: connect, presented size, neutral
        1, 0.47f, 0.055f, 0.0625f, // tint, quiet weight = max(neutral, W)
        0.25f, 0.5f, 1, 0, // quiet grid
        0.25f, -0.5f, 0.125f, 0.75f, // variation
        0.375f, 0, 0, 0, // palette
    };
    EXPECT_EQ(sizeof uniform, 112u);
    EXPECT_EQ(bytesOf(uniform), expected);
}

TEST(AuralumeUniformTest, TheWordmarkWeightDimsTheLightAndChoosesTheQuietProgram)
{
    struct Case {
        double logo;
        double neutral;
        double weight;
        bool quiet;
    };
    const Case cases[] = {
        { 1, 0, 1, true },
        { 0.08, 0, 0, false },
        { 0, 0, 0, false },
        { 0.54, 0, 0.5, true }, // s = 0.5
        { 0, 1, 0, true }, // mute's neutral look
    };
    for (const Case& c : cases) {
        AuralumeSample sample = AuralumeSample::preset(AuralumeMode::waiting);
        sample.logo = c.logo;
        sample.neutral = c.neutral;
        // Logo 0.54 gives s = (0.54 − 0.08) / 0.92 = 0.5 and W = 0.25 × (3 − 1) = 0.5, so flow[2]
        // and tint[3] are both 0.5. Logo 0.08 or below clamps s to 0, so W = 0.
        const double s = std::clamp((c.logo - 0.08) / 0.92, 0.0, 1.0);
        const double W = s * s * (3 - 2 * s);
        EXPECT_DOUBLE_EQ(AuralumeUniform::wordmarkWeight(c.logo), c.weight);
        const AuralumeUniform uniform(sample, QSizeF(88, 40), QSizeF(88, 40), { 0, 0, 1, 0 });
        EXPECT_FLOAT_EQ(uniform.flow[2], float(1 * (1 - W))) << c.logo;
        EXPECT_FLOAT_EQ(uniform.tint[3], float(std::max(c.neutral, W))) << c.logo;
        // In these cases the quiet program is chosen exactly when W or neutral is above zero.
        EXPECT_EQ(AuralumeUniform::usesQuietProgram(sample), c.quiet) << c.logo;
    }
}

} // namespace
} // namespace sonvela
