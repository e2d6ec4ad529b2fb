/*
 * Checks that a frame's deadline is the later of the origin plus the audio already sent and the
 * previous start plus 0.12 s.
 */
#include "core/providers/tencent/AudioSendPacer.h"

#include <gtest/gtest.h>

using namespace sonvela;

TEST(AudioSendPacerTest, DatesFramesFromTheOriginAndSpacesThem)
{
    const struct {
        double origin;
        int64_t sent;
        std::optional<double> previousStart;
        double expected;
    } cases[] = {
        { 100.0, 64000, 101.95, 102.07 },
        { 100.0, 64000, std::nullopt, 102.0 },
        { 100.0, 64000, 101.0, 102.0 },
        { 100.0, 0, std::nullopt, 100.0 },
        // Pre-roll 2 s in the past: the spacing alone governs until real time is reached.
        { 98.0, 6400, 100.0, 100.12 },
    };
    // For example, 100 + 2 s for 64000 bytes gives 102, but 101.95 + 0.12 = 102.07 wins.
    for (const auto& c : cases)
        EXPECT_NEAR(AudioSendPacer::deadline(c.origin, c.sent, c.previousStart), c.expected, 1e-9) << c.sent;
    EXPECT_DOUBLE_EQ(AudioSendPacer::initialOriginUptime(50.0, -10), 50.0);
    // 64000 bytes of pre-roll move the origin 2 s back, and a negative count leaves it at the
    // uptime.
    EXPECT_DOUBLE_EQ(AudioSendPacer::initialOriginUptime(50.0, 64000), 48.0);
}

