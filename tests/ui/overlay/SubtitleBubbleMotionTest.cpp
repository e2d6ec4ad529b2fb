/*
 * Tests of SubtitleBubbleMotion that pass every time in by hand, so no clock runs. retarget
 * records a new target size at a given time, sample returns the size shown at a later time, and
 * isMoving says whether a change is still under way. glint maps an age to a brightness. Across the
 * cases, the first size and any growth show at once. A shrink is held for a moment and then eases
 * in, and each dimension follows its own direction. Under reduced motion the bubble jumps to its
 * target and glint stays at 0.
 */
#include "ui/overlay/SubtitleBubbleMotion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvela {
namespace {

// Seeds a fresh motion with one retarget at t, which the first test shows is displayed at once, so
// later retargets start from a still bubble.
SubtitleBubbleMotion settledAt(QSizeF size, double t)
{
    SubtitleBubbleMotion motion;
    motion.retarget(size, t, false);
    return motion;
}

TEST(SubtitleBubbleMotionTest, FirstSizeIsShownAtOnce)
{
    SubtitleBubbleMotion motion;
    EXPECT_FALSE(motion.initialized);
    motion.retarget({300, 60}, 5, false);
    EXPECT_EQ(motion.sample(5, false), QSizeF(300, 60));
    EXPECT_FALSE(motion.isMoving(5, false));
}

TEST(SubtitleBubbleMotionTest, GrowsAtOnceAndShrinksAfterTheDelay)
{
    SubtitleBubbleMotion motion = settledAt({300, 60}, 0);
    motion.retarget({340, 60}, 1, false);
    EXPECT_EQ(motion.sample(1, false), QSizeF(340, 60));

    // Shrinking back from 340 to 300 holds 340 until about +0.18 s and reaches 300 by +0.33 s. At
    // +0.2 the width is near 326.2, which is why that case alone has a loose tolerance.
    motion.retarget({300, 60}, 2, false);
    struct Case {
        double after;
        double width;
        double tolerance;
    };
    const Case cases[] = {{0, 340, 1e-9}, {0.17, 340, 1e-9}, {0.18, 340, 1e-6}, {0.2, 326.2, 0.5}, {0.33, 300, 1e-6},
        {1.0, 300, 1e-9}};
    for (const Case& c : cases) {
        const QSizeF size = motion.sample(2 + c.after, false);
        EXPECT_NEAR(size.width(), c.width, c.tolerance) << "at +" << c.after;
        EXPECT_EQ(size.height(), 60);
    }
    // At 2.2 the ease is mid-way; at 2.34 it has passed its +0.33 end.
    EXPECT_TRUE(motion.isMoving(2.2, false));
    EXPECT_FALSE(motion.isMoving(2.34, false));
}

TEST(SubtitleBubbleMotionTest, EachDimensionFollowsItsOwnDirection)
{
    SubtitleBubbleMotion motion = settledAt({300, 90}, 0);
    // The width grows from 300 to 340 at once, while the height shrinking from 90 to 60 is still
    // held at 1.1 and finished by 1.5.
    motion.retarget({340, 60}, 1, false);
    EXPECT_EQ(motion.sample(1.1, false), QSizeF(340, 90));
    EXPECT_EQ(motion.sample(1.5, false), QSizeF(340, 60));
}

TEST(SubtitleBubbleMotionTest, NewTargetDuringAShrinkStartsFromTheSampledSize)
{
    SubtitleBubbleMotion motion = settledAt({400, 60}, 0);
    motion.retarget({300, 60}, 1, false);
    const double midway = motion.sample(1.25, false).width();
    ASSERT_LT(midway, 400);
    ASSERT_GT(midway, 300);
    // The new shrink starts from the width sampled mid-ease, so there is no jump. At 1.3 the width
    // is still that value because the hold before a shrink starts again.
    motion.retarget({200, 60}, 1.25, false);
    EXPECT_DOUBLE_EQ(motion.previous.width(), midway);
    EXPECT_DOUBLE_EQ(motion.sample(1.3, false).width(), midway);
}

TEST(SubtitleBubbleMotionTest, RowsGoingAwayKeepTheBubbleBrieflyAndTextReturningSizesItAtOnce)
{
    SubtitleBubbleMotion motion = settledAt({300, 60}, 0);
    // An empty target counts as a shrink to zero: the old size is held at +0.1 and gone by +0.34.
    motion.retarget({0, 0}, 1, false);
    EXPECT_EQ(motion.sample(1.1, false), QSizeF(300, 60));
    EXPECT_EQ(motion.sample(1.34, false), QSizeF(0, 0));
    motion.retarget({120, 30}, 2, false);
    EXPECT_EQ(motion.sample(2, false), QSizeF(120, 30));
}

TEST(SubtitleBubbleMotionTest, UnchangedTargetLeavesTheTransitionAlone)
{
    SubtitleBubbleMotion motion = settledAt({300, 60}, 0);
    motion.retarget({200, 60}, 1, false);
    const SubtitleBubbleMotion before = motion;
    // The same target at a later time must not restart the hold, so the whole state must compare
    // equal.
    motion.retarget({200, 60}, 1.1, false);
    EXPECT_EQ(motion, before);
}

TEST(SubtitleBubbleMotionTest, ReducedMotionFollowsTheTargetAndNeverGlints)
{
    SubtitleBubbleMotion motion = settledAt({300, 60}, 0);
    // previous still records the old size, yet sample already returns the target.
    motion.retarget({100, 30}, 1, true);
    EXPECT_EQ(motion.previous, QSizeF(300, 60));
    EXPECT_EQ(motion.sample(1, true), QSizeF(100, 30));
    EXPECT_FALSE(motion.isMoving(1, true));
    EXPECT_EQ(SubtitleBubbleMotion::glint(0.04, true), 0);
}

TEST(SubtitleBubbleMotionTest, GlintCurve)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double age;
        double glint;
        double tolerance;
    };
    // NaN, negative, zero and ages from 0.38 on give 0. The curve peaks near 1 between 0.03 and
    // 0.055 and fades after that.
    const Case cases[] = {{nan, 0, 0}, {-0.01, 0, 0}, {0, 0, 0}, {0.01, 0.64, 0.01}, {0.03, 1, 0.01},
        {0.055, 1, 0.01}, {0.1, 0.69, 0.01}, {0.2, 0.27, 0.01}, {0.3, 0.07, 0.01}, {0.379, 0, 0.001}, {0.38, 0, 0},
        {5, 0, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(SubtitleBubbleMotion::glint(c.age, false), c.glint, c.tolerance) << "age " << c.age;
}

} // namespace
} // namespace sonvela
