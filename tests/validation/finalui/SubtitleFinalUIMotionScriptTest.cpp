// The offline motion video's script and motion, frame by frame, and the sample rows it shows.
#include "validation/finalui/SubtitleFinalUIBoard.h"
#include "validation/finalui/SubtitleFinalUIMotionScript.h"
#include "validation/finalui/NativeSubtitleAssembly.h"

#include <gtest/gtest.h>

#include <vector>

namespace sonvela {
namespace {

using State = TranslationActivityState;

// Every test builds a fresh script, so no state carries over. Each call to next advances one frame
// at 30 frames a second, and 360 calls cover 12 seconds.
std::vector<SubtitleFinalUIMotionScript::Frame> allFrames()
{
    SubtitleFinalUIMotionScript script;
    std::vector<SubtitleFinalUIMotionScript::Frame> frames;
    for (int n = 0; n < 360; ++n)
        frames.push_back(script.next());
    return frames;
}

TEST(SubtitleFinalUIBoardRows, TheMaterialSampleWrapsIntoThreeRowsWithAShortSecondRow)
{
    // Group 2 is the three-row sample. Its row ids follow the pattern "sample-N:visual:0", where N
    // is the row index.
    const std::vector<SubtitleGlassRow> rows = SubtitleFinalUIBoard::rows(2);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, QStringLiteral("sample-0:visual:0"));
    EXPECT_EQ(rows[1].text, QStringLiteral("短行五个字"));
    EXPECT_EQ(rows[2].id, QStringLiteral("sample-2:visual:0"));
    for (const SubtitleGlassRow& row : rows) {
        // Every sample row is fully confirmed, and none is wider than the board's row width.
        EXPECT_EQ(row.confirmedCharacters, row.text.size());
        EXPECT_LE(row.width, SubtitleFinalUIBoard::rowWidth);
    }
    EXPECT_LT(rows[1].width, rows[0].width / 2);
    EXPECT_LT(rows[2].width, rows[0].width);
    const QSizeF bubble = SubtitleFinalUIBoard::size(rows);
    // The bubble is the widest row, here row 0 by the checks above, plus 16 in width. Its height
    // is the rows times the line height plus 8. With no rows only this 16 × 8 padding is left.
    EXPECT_EQ(bubble.width(), rows[0].width + 16);
    EXPECT_EQ(bubble.height(), 3 * NativeSubtitleAssembly::rowLineHeight() + 8);
    EXPECT_EQ(SubtitleFinalUIBoard::size({}), QSizeF(16, 8));
}

TEST(SubtitleFinalUIMotionScript, EveryEventTakesEffectOnItsOwnFrame)
{
    const auto frames = allFrames();
    ASSERT_EQ(frames.size(), 360u);
    // Frame n is at time n/30, so the last frame is at 359/30 s, just under 12 s.
    EXPECT_DOUBLE_EQ(frames.back().time, 359.0 / 30);
    struct Case {
        int firstFrame;
        State state;
        int group;
    };
    // Each case gives the frame where a state starts and the sample group it shows. For example,
    // frame 39 is 1.3 s, and frame 132 is 4.4 s.
    const Case cases[] = {{39, State::receiving, 2}, {96, State::waiting, 2}, {132, State::receiving, 1},
        {189, State::waiting, 1}, {225, State::receiving, 0}, {279, State::waiting, 0}, {315, State::receiving, 3}};
    EXPECT_EQ(frames[0].sample.state, State::waiting);
    EXPECT_EQ(frames[0].group, 0);
    for (const Case& c : cases) {
        const auto& before = frames[size_t(c.firstFrame - 1)];
        const auto& at = frames[size_t(c.firstFrame)];
        // The frame before must still be in the other state. This proves each change lands exactly
        // on its listed frame.
        EXPECT_NE(before.sample.state, c.state) << c.firstFrame;
        EXPECT_EQ(at.sample.state, c.state) << c.firstFrame;
        EXPECT_EQ(at.group, c.group) << c.firstFrame;
        EXPECT_EQ(at.rows, SubtitleFinalUIBoard::rows(c.group)) << c.firstFrame;
    }
}

TEST(SubtitleFinalUIMotionScript, TheGlintFollowsEachReceiptAndEndsAfter380Milliseconds)
{
    const auto frames = allFrames();
    // The glint's age counts from the receipt at frame 39. At frame 50 the age is 11/30 ≈ 0.367 s,
    // which is below 0.38 s, so the glint is still lit. At frame 51 the age is 12/30 = 0.4 s, and
    // the glint is gone.
    EXPECT_EQ(frames[38].glint, 0);
    EXPECT_EQ(frames[39].glint, 0); // age 0
    EXPECT_DOUBLE_EQ(frames[40].glint, 1); // age 1/30 s: full strength
    EXPECT_NEAR(frames[43].glint, 0.505, 0.001);
    EXPECT_GT(frames[50].glint, 0);
    EXPECT_EQ(frames[51].glint, 0); // age 0.4 s
    // No glint while waiting, even right after a receipt's frames.
    for (int n = 96; n < 132; ++n)
        EXPECT_EQ(frames[size_t(n)].glint, 0) << n;
    // Frame 316 is one frame after the receipt at frame 315, so the glint is back at full
    // strength.
    EXPECT_DOUBLE_EQ(frames[316].glint, 1);
}

TEST(SubtitleFinalUIMotionScript, TheBubbleGrowsAtOnceAndShrinksAfterItsDelay)
{
    const auto frames = allFrames();
    const QSizeF one = SubtitleFinalUIBoard::size(SubtitleFinalUIBoard::rows(0));
    const QSizeF two = SubtitleFinalUIBoard::size(SubtitleFinalUIBoard::rows(1));
    const QSizeF three = SubtitleFinalUIBoard::size(SubtitleFinalUIBoard::rows(2));
    const QSizeF last = SubtitleFinalUIBoard::size(SubtitleFinalUIBoard::rows(3));
    EXPECT_EQ(frames[0].bubble, one);
    EXPECT_EQ(frames[39].bubble, three); // both dimensions grow at once at 1.3 s

    // At 4.4 s both dimensions shrink, held for 0.18 s, then eased over 0.15 s.
    EXPECT_EQ(frames[132].bubble, three);
    // The shrink begins at frame 132. At frame 137 it is 5/30 ≈ 0.167 s in, still inside the 0.18
    // s hold. At frame 138 it is 0.2 s in and easing has started. At frame 142 it is 10/30 ≈ 0.333
    // s in, past 0.18 + 0.15 s, so the bubble has settled at two rows.
    EXPECT_EQ(frames[137].bubble, three);
    EXPECT_LT(frames[138].bubble.width(), three.width());
    EXPECT_LT(frames[138].bubble.height(), three.height());
    EXPECT_GT(frames[138].bubble.height(), two.height());
    EXPECT_EQ(frames[142].bubble, two);

    // "继续。" shows at once inside the one-line bubble, which shrinks from frame 321 on.
    EXPECT_EQ(frames[315].rows, SubtitleFinalUIBoard::rows(3));
    // The one-line bubble left over from group 0 still holds at frame 315. Counted the same way
    // from frame 315, the bubble holds until frame 320, eases from frame 321, and reaches its
    // final size at frame 325.
    EXPECT_EQ(frames[315].bubble, one);
    EXPECT_EQ(frames[320].bubble, one);
    EXPECT_LT(frames[321].bubble.width(), one.width());
    EXPECT_EQ(frames[325].bubble, last);
    EXPECT_EQ(frames[359].bubble, last);
}

} // namespace
} // namespace sonvela
