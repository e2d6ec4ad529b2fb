#include "ui/statusmotion/SubtitleCrystalStyle.h"
#include "ui/statusmotion/SubtitleMotionTrack.h"
#include "ui/statusmotion/SubtitleRingAnimator.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvela {
namespace {

using State = TranslationActivityState;
constexpr double kCircle = 170.90264035528475;

const State kStates[] = {State::idle, State::connecting, State::waiting, State::receiving, State::paused,
    State::stalled, State::restricted, State::failed};

// A motion that has reached the targets of `state` from idle.
SubtitleRingMotion settledIn(State state)
{
    SubtitleRingMotion motion(State::idle, 17);
    motion.retarget(state);
    for (int i = 0; i < 200; ++i)
        motion.advance(0.05);
    return motion;
}

TEST(SubtitleRingMotionTest, SpringStepsAreTheClosedForm)
{
    struct Case {
        SubtitleMotionTrack track;
        double dt;
        double x;
        double velocity;
        double integral;
    };
    const double e25 = std::exp(-2.5);
    const Case cases[] = {
        // From rest at 0 towards 1 at rate 25 for 0.1 s: x = 1 − 3.5·e^−2.5.
        {{0, 0, 1, 25}, 0.1, 1 - 3.5 * e25, 62.5 * e25, 0.1 - 0.04 * (1 - e25) - 0.04 * (1 - 3.5 * e25)},
        // At rest on the target: nothing moves; the integral is target × dt.
        {{7.3, 0, 7.3, 29}, 0.25, 7.3, 0, 7.3 * 0.25},
        // A step of 0 changes nothing and integrates nothing.
        {{3, 4, 9, 43}, 0, 3, 4, 0},
        // Moving away at 10/s from rest at the target: the spring turns it back.
        {{0, 10, 0, 25}, 0.04, 0.4 * std::exp(-1.0), 10 * (1 - 1.0) * std::exp(-1.0), 10 * (1 - 2 * std::exp(-1.0)) / 625},
    };
    for (const Case& c : cases) {
        SubtitleMotionTrack track = c.track;
        const double integral = track.advance(c.dt);
        EXPECT_NEAR(track.x, c.x, 1e-12);
        EXPECT_NEAR(track.velocity, c.velocity, 1e-12);
        EXPECT_NEAR(integral, c.integral, 1e-12);
    }
    SubtitleMotionTrack track {0, 0, 1, 25};
    track.advance(0.1);
    EXPECT_NEAR(track.x, 0.7127, 1e-4);
    // Two half steps land where one whole step does: the solution is exact, not integrated.
    SubtitleMotionTrack halves {0, 0, 1, 25};
    const double integralHalves = halves.advance(0.05) + halves.advance(0.05);
    SubtitleMotionTrack whole {0, 0, 1, 25};
    EXPECT_NEAR(whole.advance(0.1), integralHalves, 1e-12);
    EXPECT_NEAR(whole.x, halves.x, 1e-12);
}

TEST(SubtitleRingMotionTest, SettledValuesPerState)
{
    struct Case {
        State state;
        double length;
        double omega;
        double secondary;
        double secondaryOpacity;
        double width;
        int rgb[3];
        bool orbiting;
        double period;
    };
    const Case cases[] = {
        {State::idle, kCircle, 0, 0, 0, 7.3, {150, 156, 168}, false, 3.2},
        {State::connecting, 62, 112.5, 0, 0, 7.3, {102, 184, 255}, true, 3.2},
        {State::waiting, 62, 112.5, 0, 0, 7.3, {56, 229, 140}, true, 3.2},
        {State::receiving, kCircle, 0, 0, 0, 7.3, {56, 229, 140}, false, 3.2},
        {State::paused, 62, 360 / 5.8, 0, 0, 7.3, {102, 102, 252}, true, 5.8},
        {State::stalled, kCircle, 0, 0, 0, 7.3, {255, 211, 80}, false, 3.2},
        {State::restricted, 29, 360 / 4.2, 20, 1, 7.0, {255, 173, 99}, true, 4.2},
        {State::failed, kCircle, 0, 0, 0, 7.3, {255, 122, 136}, false, 3.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.state));
        EXPECT_EQ(SubtitleCrystalStyle::orbiting(c.state), c.orbiting);
        EXPECT_EQ(SubtitleCrystalStyle::period(c.state), c.period);
        // At rest from the start, and reached from idle by the springs.
        for (const SubtitleRingMotion& motion : {SubtitleRingMotion(c.state, 0), settledIn(c.state)}) {
            const SubtitleRingSample sample = motion.sample();
            EXPECT_EQ(sample.state, c.state);
            EXPECT_NEAR(sample.length, c.length, 1e-9);
            EXPECT_NEAR(sample.omega, c.omega, 1e-9);
            EXPECT_NEAR(sample.secondary, c.secondary, 1e-9);
            EXPECT_NEAR(sample.secondaryOpacity, c.secondaryOpacity, 1e-9);
            EXPECT_NEAR(sample.width, c.width, 1e-9);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(sample.rgb[size_t(i)], c.rgb[i] / 255.0, 1e-9);
            EXPECT_TRUE(motion.settled());
        }
        // init: rate 25 everywhere.
        const SubtitleRingMotion fresh(c.state, 0);
        EXPECT_EQ(fresh.length.rate, 25);
        EXPECT_EQ(fresh.colors[0].rate, 25);
    }
}

TEST(SubtitleRingMotionTest, RetargetRatesAndTheStateInForce)
{
    struct Case {
        State from;
        State to;
        double shapeRate;
        double colorRate;
    };
    const Case cases[] = {
        {State::idle, State::connecting, 29, 43},
        {State::connecting, State::receiving, 25, 43},
        {State::receiving, State::failed, 29, 80},
        {State::waiting, State::restricted, 29, 43},
    };
    for (const Case& c : cases) {
        SubtitleRingMotion motion(c.from, 0);
        motion.retarget(c.to);
        for (const SubtitleMotionTrack* track : {&motion.length, &motion.omega, &motion.secondary, &motion.secondaryOpacity, &motion.width})
            EXPECT_EQ(track->rate, c.shapeRate) << int(c.to);
        for (const SubtitleMotionTrack& track : motion.colors)
            EXPECT_EQ(track.rate, c.colorRate) << int(c.to);
        // Values stay where they were: the change animates.
        EXPECT_EQ(motion.length.x, SubtitleRingMotion::targetLength(c.from));
    }
    // The state already in force: neither targets nor rates change.
    SubtitleRingMotion motion(State::idle, 0);
    motion.retarget(State::failed);
    motion.length.rate = 3;
    motion.length.target = 5;
    motion.retarget(State::failed);
    EXPECT_EQ(motion.length.rate, 3);
    EXPECT_EQ(motion.length.target, 5);
}

TEST(SubtitleRingMotionTest, ConnectingToReceivingKeepsTheAngleAndGrowsTheArc)
{
    SubtitleRingMotion motion(State::connecting, 17);
    // Orbiting at rest for one period: a whole turn.
    motion.advance(1.6);
    motion.advance(1.6);
    EXPECT_NEAR(motion.phase, 17 + 360, 1e-9);
    motion.retarget(State::receiving);
    const double phaseAtChange = motion.phase;
    motion.advance(0.1);
    const SubtitleRingSample sample = motion.sample();
    // The arc grows from 62 with rate 25; the speed falls towards 0 with the same rate.
    EXPECT_NEAR(sample.length, kCircle - (kCircle - 62) * 3.5 * std::exp(-2.5), 1e-9);
    EXPECT_NEAR(sample.omega, 112.5 * 3.5 * std::exp(-2.5), 1e-9);
    // The phase keeps the angle reached and adds only the integral of the falling speed.
    const double integral = 112.5 * (1 - std::exp(-2.5)) / 25 + 112.5 * 25 * (1 - 3.5 * std::exp(-2.5)) / 625;
    EXPECT_NEAR(motion.phase, phaseAtChange + integral, 1e-9);
    EXPECT_GT(motion.phase, phaseAtChange);

    // Entering failed, the colour settles faster than the shape.
    SubtitleRingMotion failing(State::receiving, 0);
    failing.retarget(State::failed);
    failing.advance(0.1);
    const double colorLeft = std::abs(failing.colors[1].x - 122 / 255.0) / std::abs(229 / 255.0 - 122 / 255.0);
    EXPECT_NEAR(colorLeft, 9 * std::exp(-8.0), 1e-9);
}

TEST(SubtitleRingMotionTest, OrbitPhaseAfterGivenTimes)
{
    // At rest in the state: the phase grows by omega × t.
    struct Case {
        State state;
        double seconds;
        double phase;
    };
    const Case cases[] = {
        {State::connecting, 1.0, 17 + 112.5},
        {State::paused, 5.8, 17 + 360},
        {State::restricted, 2.1, 17 + 180},
        {State::receiving, 3.0, 17},
    };
    for (const Case& c : cases) {
        SubtitleRingMotion motion(c.state, 17);
        for (int i = 0; i < 30; ++i)
            motion.advance(c.seconds / 30);
        EXPECT_NEAR(motion.phase, c.phase, 1e-9) << int(c.state);
    }
}

TEST(SubtitleRingMotionTest, ReducedMotionStandsStillAndSnaps)
{
    SubtitleRingMotion motion(State::connecting, 40);
    motion.reduced = true;
    motion.advance(1.0);
    EXPECT_EQ(motion.phase, 40);
    EXPECT_EQ(motion.sample().omega, 0);
    motion.retarget(State::restricted);
    const SubtitleRingSample sample = motion.sample();
    EXPECT_EQ(sample.length, 29);
    EXPECT_EQ(sample.secondary, 20);
    EXPECT_EQ(sample.secondaryOpacity, 1);
    EXPECT_EQ(sample.width, 7.0);
    EXPECT_EQ(motion.phase, 40);
}

TEST(SubtitleRingMotionTest, SampleClampsOvershoot)
{
    SubtitleRingMotion motion(State::idle, 0);
    motion.length.x = kCircle + 3;
    motion.secondary.x = -1;
    motion.secondaryOpacity.x = 1.5;
    motion.colors[0].x = -0.2;
    motion.colors[1].x = 1.2;
    motion.width.x = 9;
    const SubtitleRingSample sample = motion.sample();
    EXPECT_EQ(sample.length, kCircle);
    EXPECT_EQ(sample.secondary, 0);
    EXPECT_EQ(sample.secondaryOpacity, 1);
    EXPECT_EQ(sample.rgb[0], 0);
    EXPECT_EQ(sample.rgb[1], 1);
    EXPECT_EQ(sample.width, 9) << "the width is not clamped";
    // A fast spring stepped hard never shows a length out of range.
    SubtitleRingMotion jumpy(State::connecting, 0);
    jumpy.length.velocity = 1e5;
    for (int i = 0; i < 20; ++i) {
        jumpy.advance(0.01);
        EXPECT_LE(jumpy.sample().length, kCircle);
        EXPECT_GE(jumpy.sample().length, 0);
    }
}

TEST(SubtitleRingMotionTest, AnimatorStepsByUptimeFromTheSecondSample)
{
    double now = 100;
    SubtitleRingAnimator animator([&now] { return now; });
    EXPECT_EQ(animator.motion().state, State::idle);
    EXPECT_EQ(animator.motion().phase, 17);
    EXPECT_FALSE(animator.last().has_value());

    // The first sample only records the time and takes the state for the next frame.
    SubtitleRingSample sample = animator.sample(State::connecting, false);
    EXPECT_EQ(animator.last(), 100);
    EXPECT_EQ(sample.length, kCircle);
    EXPECT_EQ(sample.phase, 17);
    // The second moves the springs towards connecting by 0.1 s.
    now = 100.1;
    sample = animator.sample(State::connecting, false);
    EXPECT_NEAR(sample.length, 62 + (kCircle - 62) * (1 + 2.9) * std::exp(-2.9), 1e-9);
    EXPECT_GT(sample.phase, 17);

    // A clock that goes back, or a not-a-number time, takes no step.
    const double phase = sample.phase;
    now = 99;
    EXPECT_EQ(animator.sample(State::connecting, false).phase, phase);
    now = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(animator.sample(State::connecting, false).phase, phase);

    // Reduce-motion: the current state's targets at once, the phase frozen, omega 0.
    now = 200;
    sample = animator.sample(State::restricted, true);
    EXPECT_EQ(sample.length, 29);
    EXPECT_EQ(sample.secondaryOpacity, 1);
    EXPECT_EQ(sample.omega, 0);
    now = 210;
    EXPECT_EQ(animator.sample(State::restricted, true).phase, sample.phase);
}

} // namespace
} // namespace sonvela
