/*
 * Checks that the main window's height follows the page it shows. Each test shows the window
 * through the fixture, changes the model's settings flag and category, and then runs the event
 * loop until the window's MainWindowExpansion has stopped animating at the page's height. The
 * checks cover keeping the top edge fixed, not counting a revision for inputs that change nothing,
 * moving up near the bottom of the screen, and letting the last of two quick changes win while the
 * height animates.
 */
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/MainWindowExpansion.h"
#include "ui/mainwindow/MainWindowLayout.h"

#include "MainWindowFixture.h"

#include <QScreen>

namespace sonvela {
namespace {

using namespace test;

class MainWindowHeightTest : public MainWindowFixture {
protected:
    QRect frame() const { return window->frameGeometry(); }
    // The lowest y the frame's bottom edge may reach. top plus height is one past the available
    // area's last row, so it compares directly with frame top plus frame height, less the
    // expansion's bottom margin.
    int bottomLimit() const
    {
        const QRect available = window->screen()->availableGeometry();
        return available.top() + available.height() - MainWindowExpansion::bottomMargin;
    }
    // Waits until the window has settled at `height` of content.
    bool settlesAt(int height)
    {
        // The height alone is not enough, because an animation passes through intermediate
        // heights; requiring the animation to have ended means only the final height counts.
        return runUntil([&] { return window->height() == height && !window->expansion().animating(); });
    }
};

TEST_F(MainWindowHeightTest, TheWindowTakesTheHeightOfEachPageAndKeepsItsTopEdge)
{
    showWindow(true);
    ASSERT_TRUE(settlesAt(300));
    window->move(200, 100);
    // Waiting until the expansion's anchor equals the new top keeps the page changes below from
    // growing the window from its old position.
    ASSERT_TRUE(runUntil([&] { return window->expansion().anchorTop() == frame().top() && frame().top() == 100; }));
    const int top = frame().top();
    EXPECT_EQ(window->width(), 410);
    EXPECT_EQ(window->minimumHeight(), 300);
    // The first page is 300 high, and the user's own resizing is bounded between 300 and 450.
    EXPECT_EQ(window->maximumHeight(), 450);

    struct Step {
        bool settings;
        AppSettingsCategory category;
        int height;
    };
    // Each step sets the category before the showing flag, so the page that appears when the flag
    // flips is already the intended one. While settings are hidden, the 300 page shows whatever
    // the category is.
    const Step steps[] = {
        { true, AppSettingsCategory::general, 450 },
        { true, AppSettingsCategory::subtitles, 530 }, // above the user's limit: still reached
        { true, AppSettingsCategory::account, 450 },
        { false, AppSettingsCategory::account, 300 },
        { true, AppSettingsCategory::subtitles, 530 },
        { false, AppSettingsCategory::subtitles, 300 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.height);
        model->setSettingsCategory(step.category);
        model->setShowingSettings(step.settings);
        ASSERT_TRUE(settlesAt(step.height));
        EXPECT_EQ(window->width(), 410);
        EXPECT_EQ(frame().top(), top);
        EXPECT_EQ(window->content()->height(), step.height);
        // The user's own resizing stays bounded by 450, except that the taller page is not cut.
        EXPECT_EQ(window->maximumHeight(), std::max(450, step.height));
    }
}

// The window already shows the 300 page with settings hidden, so hiding settings again and
// switching the hidden category change no input of the height; the revision must stay the same.
TEST_F(MainWindowHeightTest, UnchangedInputsCountNoRevision)
{
    showWindow(true);
    ASSERT_TRUE(settlesAt(300));
    const int revision = window->expansion().revision();
    model->setShowingSettings(false);
    model->setSettingsCategory(AppSettingsCategory::account); // translate page: still 300
    EXPECT_EQ(window->expansion().revision(), revision);
}

// A 530 page below a top only 500 above the limit cannot fit. The window moves up until its
// frame's bottom sits exactly on the limit, and when it shrinks back to 300 it keeps that raised
// top.
TEST_F(MainWindowHeightTest, NearTheBottomOfTheScreenTheWindowMovesUpAndKeepsItsNewTop)
{
    showWindow(true);
    ASSERT_TRUE(settlesAt(300));
    // The top 500 px above the lowest the bottom edge may go.
    const int top = bottomLimit() - 500;
    window->move(200, top);
    ASSERT_TRUE(runUntil([&] { return window->expansion().anchorTop() == top; }));

    model->setSettingsCategory(AppSettingsCategory::subtitles);
    model->setShowingSettings(true);
    ASSERT_TRUE(settlesAt(530));
    EXPECT_EQ(frame().top() + frame().height(), bottomLimit());
    const int movedTop = frame().top();
    EXPECT_LT(movedTop, top);

    model->setShowingSettings(false);
    ASSERT_TRUE(settlesAt(300));
    EXPECT_EQ(frame().top(), movedTop);
}

// With motion on, the height animates. The second change, to 450, comes while the window is still
// moving toward 530. Running twice the animation time after settling shows that nothing is still
// pulling toward 530, and the maximum returns to max(450, 450).
TEST_F(MainWindowHeightTest, WithMotionTheHeightAnimatesAndTheLastOfTwoQuickChangesWins)
{
    showWindow(false);
    ASSERT_TRUE(settlesAt(300));
    const int top = frame().top();
    model->setSettingsCategory(AppSettingsCategory::subtitles);
    model->setShowingSettings(true);
    EXPECT_TRUE(window->expansion().animating());
    EXPECT_EQ(window->height(), 300) << "an animation does not jump to its end";
    model->setSettingsCategory(AppSettingsCategory::general);
    ASSERT_TRUE(settlesAt(450));
    runFor(2 * MainWindowExpansion::animationMilliseconds);
    EXPECT_EQ(window->height(), 450);
    EXPECT_FALSE(window->expansion().animating());
    EXPECT_EQ(frame().top(), top);
    EXPECT_EQ(window->maximumHeight(), 450);
}

} // namespace
} // namespace sonvela
