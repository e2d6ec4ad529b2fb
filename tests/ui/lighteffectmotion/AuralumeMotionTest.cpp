/*
 * Tests AuralumeMotion, which holds a mode, a clock and an eased sample. integrate(dt,
 * reducedMotion) moves the sample towards the current mode's preset, advances the phase and runs a
 * seeded palette schedule, counting its own elapsed time. subtitle(receipt) accepts or rejects a
 * receipt against the session, eligibility and history, and keeps counts and the last accepted
 * sequence, text and time, which then drive activity. Where a receipt's age matters, the tests
 * advance `time` by hand before each integrate.
 */
#include "ui/lighteffectmotion/AuralumeMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvela {
namespace {

using Mode = AuralumeMode;

// Sets waiting mode and session s1 after construction, so the sample still starts at the idle
// preset. Eligibility begins 5 s before now, so a receipt stamped at now passes the eligibility
// rule.
AuralumeMotion waitingMotion(double now)
{
    AuralumeMotion motion(now, AuralumeSample::preset(Mode::idle));
    motion.mode = Mode::waiting;
    motion.session = QStringLiteral("s1");
    motion.eligibleSince = now - 5;
    return motion;
}

// A live, non-historical receipt for session s1; callers vary only the sequence, text and stamp.
AuralumeReceipt receipt(qint64 sequence, const QString& text, double at)
{
    return AuralumeReceipt { QStringLiteral("s1"), sequence, text, at, false };
}

TEST(AuralumeMotionTest, StartsFromTheGivenSampleWithTheSeededSchedule)
{
    const AuralumeMotion motion(42, AuralumeSample::preset(Mode::idle));
    EXPECT_EQ(motion.mode, Mode::idle);
    EXPECT_EQ(motion.time, 42);
    EXPECT_EQ(motion.eligibleSince, 42);
    EXPECT_EQ(motion.sample, AuralumeSample::preset(Mode::idle));
    // The seed and the first palette time do not depend on the start time (42 here), which the
    // determinism test below relies on.
    EXPECT_EQ(motion.paletteSeed, 0x135288Eu);
    EXPECT_EQ(motion.nextPaletteAt, 2.5);
    EXPECT_EQ(motion.lastSequence, -1);
    // lastFresh starts at negative infinity, below any finite time, so it is distinct from every
    // accepted receipt's stamp.
    EXPECT_TRUE(std::isinf(motion.lastFresh) && motion.lastFresh < 0);
}

// Every mode eases its values towards its preset, except the wordmark, which shows only in idle.
TEST(AuralumeMotionTest, EveryModeSettlesOnItsPresetWithTheWordmarkOnlyInIdle)
{
    for (const Mode mode : allCases<AuralumeMode>()) {
        AuralumeMotion motion(0, AuralumeSample::preset(Mode::idle));
        motion.mode = mode;
        // 300 steps of 1/30 s give 10 s of simulated time.
        for (int i = 0; i < 300; ++i)
            motion.integrate(1.0 / 30, false);
        const AuralumeSample preset = AuralumeSample::preset(mode);
        SCOPED_TRACE(rawValue(mode).toStdString());
        EXPECT_NEAR(motion.sample.amp, preset.amp, 1e-6);
        EXPECT_NEAR(motion.sample.sat, preset.sat, 1e-6);
        EXPECT_NEAR(motion.sample.speed, preset.speed, 1e-6);
        EXPECT_NEAR(motion.sample.tintMix, preset.tintMix, 1e-6);
        EXPECT_NEAR(motion.sample.cool, preset.cool, 1e-6);
        EXPECT_NEAR(motion.sample.bright, preset.bright, 1e-6);
        EXPECT_NEAR(motion.sample.connect, preset.connect, 1e-6);
        EXPECT_NEAR(motion.sample.neutral, preset.neutral, 1e-6);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(motion.sample.tint[i], preset.tint[i], 1e-6);
        EXPECT_NEAR(motion.sample.logo, mode == Mode::idle ? 1.0 : 0.0, 1e-6);
        // After the run only idle reports settled, although every mode has reached its preset
        // values.
        EXPECT_EQ(motion.settled(), mode == Mode::idle);
    }
}

TEST(AuralumeMotionTest, OneStepEasesByTheExponentialFactorAndMovesThePhase)
{
    AuralumeMotion motion(0, AuralumeSample::preset(Mode::idle));
    motion.mode = Mode::connecting;
    motion.integrate(0.1, false);
    // k is the share of the gap closed in one step, 1 − e^(−dt/0.28). For dt 0.1, k ≈ 0.300, so
    // amp goes from 0.07 to about 0.289 and the wordmark falls from 1 to about 0.700.
    const double k = 1 - std::exp(-0.1 / 0.28);
    EXPECT_NEAR(motion.sample.amp, 0.07 + k * (0.8 - 0.07), 1e-12);
    EXPECT_NEAR(motion.sample.logo, 1 - k, 1e-12);
    // The phase advances with the already-eased speed, not the old or the target one, starting
    // from 0.9.
    const double speed = 0.13 + k * (0.38 - 0.13);
    EXPECT_NEAR(motion.sample.speed, speed, 1e-12);
    const double pi = 3.14159265358979323846;
    // The three weights sum to 1, so lSpeed stays within ±1 and scales the phase step by between
    // 0.73 and 1.27.
    const double lSpeed = 0.56 * std::sin(2 * pi * 0.1 / 9.7 + 3.108926375480655)
        + 0.29 * std::sin(2 * pi * 0.1 / 17.3 + 4.235043224993448) + 0.15 * std::sin(2 * pi * 0.1 / 31.1 + 5.762737023053716);
    EXPECT_NEAR(motion.sample.phase, 0.9 + 0.1 * speed * (1 + 0.27 * lSpeed), 1e-12);
    const double lWeave = 0.56 * std::sin(2 * pi * 0.1 / 11.1 + 3.2033225626653246)
        + 0.29 * std::sin(2 * pi * 0.1 / 19.7 + 4.919489473852337) + 0.15 * std::sin(2 * pi * 0.1 / 29.3 + 1.4651978684963407);
    // Weave is not eased: it is set outright to 0.51 times a similar three-sine sum at the new
    // elapsed time.
    EXPECT_NEAR(motion.sample.weave, 0.51 * lWeave, 1e-12);
}

TEST(AuralumeMotionTest, LongStepsEaseAsFarAsOneSecondButMoveThePhaseFully)
{
    AuralumeMotion longStep(0, AuralumeSample::preset(Mode::idle));
    // A copy, so both motions start from identical state.
    AuralumeMotion oneSecond = longStep;
    longStep.mode = oneSecond.mode = Mode::stalled;
    // Easing treats the 5 s step like a 1 s step, yet the phase uses the full 5 s, so it moves
    // more than four times as far.
    longStep.integrate(5, false);
    oneSecond.integrate(1, false);
    EXPECT_DOUBLE_EQ(longStep.sample.amp, oneSecond.sample.amp);
    EXPECT_DOUBLE_EQ(longStep.sample.speed, oneSecond.sample.speed);
    EXPECT_GT(longStep.sample.phase - 0.9, 4 * (oneSecond.sample.phase - 0.9));
}

TEST(AuralumeMotionTest, ReducedMotionLandsOnTheTargetsAndHoldsThePhase)
{
    AuralumeMotion motion = waitingMotion(10);
    ASSERT_TRUE(motion.subtitle(receipt(1, QStringLiteral("hi"), 10)));
    // With reduced motion the sample lands on targets built from activity, while activity itself
    // still eases with τ 0.28 s and colour activity with τ 1.1 s. After 0.1 s activity ≈ 0.300,
    // giving amp ≈ 1.06 and speed ≈ 0.762.
    motion.integrate(0.1, true);
    EXPECT_EQ(motion.sample.phase, 0.9);
    EXPECT_NEAR(motion.activity, 1 - std::exp(-0.1 / 0.28), 1e-12);
    EXPECT_NEAR(motion.colorActivity, 1 - std::exp(-0.1 / 1.1), 1e-12);
    EXPECT_NEAR(motion.sample.amp, 0.94 + 0.4 * motion.activity, 1e-12);
    EXPECT_NEAR(motion.sample.speed, 0.72 + 0.14 * motion.activity, 1e-12);
    EXPECT_EQ(motion.sample.logo, 0);
    EXPECT_EQ(motion.sample.sat, 1);
}

TEST(AuralumeMotionTest, ActivityFlaresForFreshReceiptsAndFallsAfterwards)
{
    AuralumeMotion motion = waitingMotion(10);
    ASSERT_TRUE(motion.subtitle(receipt(1, QStringLiteral("hi"), 10)));
    // The clock is advanced alongside each step so that the receipt ages as the frames pass.
    for (int i = 0; i < 19; ++i) { // 0.633 s: still fresh
        motion.time += 1.0 / 30;
        motion.integrate(1.0 / 30, false);
    }
    const double peak = motion.activity;
    EXPECT_GT(peak, 0.85);
    // Another 1 s with no new receipt, by which time activity has dropped below half its peak.
    for (int i = 0; i < 30; ++i) {
        motion.time += 1.0 / 30;
        motion.integrate(1.0 / 30, false);
    }
    EXPECT_LT(motion.activity, peak * 0.5);
}

// The receipt rules, each case offered to a fresh waiting motion at time 100 (a prior accepted receipt
// where the case needs one).
TEST(AuralumeMotionTest, ReceiptAcceptanceByRule)
{
    struct Case {
        const char* name;
        AuralumeReceipt receipt;
        bool accepted;
        // Defaults to 10 s before the receipts, so only the case that sets 99.8 exercises the
        // eligibility rule.
        double eligibleSince = 90;
    };
    const QString text = QStringLiteral("字幕");
    AuralumeReceipt otherSession = receipt(5, text, 100);
    otherSession.session = QStringLiteral("s2");
    AuralumeReceipt historical = receipt(5, text, 100);
    historical.historical = true;
    // From the bounds tested, the age limit lies between 0.9 and 1.2 s, and the lead allowed lies
    // between 0.01 and 0.03 s.
    const Case cases[] = {
        { "live", receipt(5, text, 100), true },
        { "1.2 s old", receipt(5, text, 98.8), false },
        { "0.9 s old", receipt(5, text, 99.1), true },
        { "0.01 s ahead", receipt(5, text, 100.01), true },
        { "0.03 s ahead", receipt(5, text, 100.03), false },
        { "before the mode began", receipt(5, text, 99.7), false, 99.8 },
        { "spaces only", receipt(5, QStringLiteral(" \n\t "), 100), false },
        { "other session", otherSession, false },
        { "historical", historical, false },
        { "not finite", receipt(5, text, std::numeric_limits<double>::quiet_NaN()), false },
        { "sequence not greater", receipt(3, text + QStringLiteral("!"), 100), false },
        { "same text again", receipt(6, QStringLiteral("previous"), 100), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuralumeMotion motion = waitingMotion(100);
        motion.eligibleSince = c.eligibleSince;
        // Each case starts after an accepted receipt 3 with text "previous". The sequence-3 case
        // changes its text to isolate the sequence rule, and the sequence-6 case repeats the text
        // to isolate the text rule.
        motion.lastSequence = 3;
        motion.lastText = QStringLiteral("previous");
        EXPECT_EQ(motion.subtitle(c.receipt), c.accepted);
        // Each offer raises exactly one of the two counters.
        EXPECT_EQ(motion.received, c.accepted ? 1 : 0);
        EXPECT_EQ(motion.rejected, c.accepted ? 0 : 1);
    }
    // Idle is not waiting, so the receipt is rejected even with a matching session.
    AuralumeMotion notWaiting(100, AuralumeSample::preset(Mode::idle));
    notWaiting.session = QStringLiteral("s1");
    EXPECT_FALSE(notWaiting.subtitle(receipt(1, text, 100)));

    AuralumeMotion twice = waitingMotion(100);
    EXPECT_TRUE(twice.subtitle(receipt(1, text, 100)));
    // The repeat fails on the sequence rule, and the accepted time and sequence stay as they were.
    EXPECT_FALSE(twice.subtitle(receipt(1, text, 100)));
    EXPECT_EQ(twice.lastFresh, 100);
    EXPECT_EQ(twice.lastSequence, 1);
}

TEST(AuralumeMotionTest, TheSeededGeneratorGivesAFixedSequence)
{
    AuralumeMotion motion(0, AuralumeSample::preset(Mode::idle));
    // Each draw advances paletteSeed and returns its low 24 bits divided by 2^24, a value in [0,
    // 1).
    EXPECT_EQ(motion.drawPalette(), double(21905568747921759ull & 0xFFFFFF) / 16777216.0);
    EXPECT_EQ(motion.paletteSeed, 21905568747921759ull);
    EXPECT_EQ(motion.drawPalette(), double(13615485340880778205ull & 0xFFFFFF) / 16777216.0);
    EXPECT_EQ(motion.drawPalette(), double(16072999737660841466ull & 0xFFFFFF) / 16777216.0);
}

// From the initial seed the first palette is red-blue (u₁ ≈ 0.82) at 2.5 s, lasts 8 + 0.8·u₂ s without
// colour activity, shows only in waiting, and the next one begins at least 6 s after it ends.
TEST(AuralumeMotionTest, PalettesFollowTheSeededScheduleAndSpacing)
{
    AuralumeMotion motion = waitingMotion(0);
    const double step = 1.0 / 30;
    double maxBeforeStart = 0;
    double peakRedBlue = 0;
    // Up to the scheduled 2.5 s, neither palette channel rises above 0.
    while (motion.elapsed < 2.5 - 1e-9) {
        motion.integrate(step, false);
        maxBeforeStart = std::max({ maxBeforeStart, motion.sample.redBlue, motion.sample.violetCyan });
    }
    EXPECT_EQ(maxBeforeStart, 0);
    // Group 0 means no palette is running; here the first one is group 2, the one that drives
    // redBlue.
    while (motion.paletteGroup == 0)
        motion.integrate(step, false);
    EXPECT_EQ(motion.paletteGroup, 2);
    EXPECT_NEAR(motion.paletteStart, 2.5, step + 1e-9);
    EXPECT_NEAR(motion.paletteDuration, 8 + 0.8 * 0.7371194958686829, 1e-9);
    const double firstEnd = motion.paletteStart + motion.paletteDuration;
    while (motion.paletteGroup != 0) {
        motion.integrate(step, false);
        peakRedBlue = std::max(peakRedBlue, motion.sample.redBlue);
        EXPECT_EQ(motion.sample.violetCyan, 0);
    }
    EXPECT_NEAR(peakRedBlue, 0.92, 1e-3);
    EXPECT_GE(motion.elapsed, firstEnd);
    const double ended = motion.elapsed;
    // The gap is 6 + 6·u, with u the next draw, so the next palette begins 6 to 12 s after the
    // first one ends.
    EXPECT_NEAR(motion.nextPaletteAt, ended + 6 + 6 * 0.6203957200050354, 1e-9);
    while (motion.paletteGroup == 0)
        motion.integrate(step, false);
    EXPECT_GE(motion.paletteStart - ended, 6);

    // The same schedule runs in other modes without showing.
    AuralumeMotion idle(0, AuralumeSample::preset(Mode::idle));
    // 150 steps make 5 s, past the 2.5 s start: the group is set, but idle keeps redBlue at 0.
    for (int i = 0; i < 150; ++i)
        idle.integrate(step, false);
    EXPECT_EQ(idle.paletteGroup, 2);
    EXPECT_EQ(idle.sample.redBlue, 0);
}

TEST(AuralumeMotionTest, IdenticalInputsGiveIdenticalSamples)
{
    AuralumeMotion a = waitingMotion(0);
    AuralumeMotion b = waitingMotion(0);
    for (int i = 0; i < 600; ++i) {
        // Both motions get the same times, a receipt every 45 frames (1.5 s) and the same steps
        // for 20 s. The samples are then compared for exact equality, so nothing may depend on the
        // wall clock or on state shared between instances.
        a.time = b.time = i / 30.0;
        if (i % 45 == 0) {
            a.subtitle(receipt(i, QString::number(i), a.time));
            b.subtitle(receipt(i, QString::number(i), b.time));
        }
        a.integrate(1.0 / 30, false);
        b.integrate(1.0 / 30, false);
    }
    EXPECT_EQ(a.sample, b.sample);
    EXPECT_EQ(a.paletteSeed, b.paletteSeed);
}

} // namespace
} // namespace sonvela
