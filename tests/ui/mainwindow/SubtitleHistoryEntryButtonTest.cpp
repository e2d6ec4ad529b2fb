/*
 * Drives SubtitleHistoryEntryButton from a real SubtitleHistoryLibrary kept in a temporary folder.
 * The button's count and its size hint follow the library's sessions, and clicking it sets the
 * model's history flag.
 */
#include "ui/mainwindow/SubtitleHistoryEntryButton.h"

#include "core/history/SubtitleHistoryLibrary.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// The count beside "字幕记录" follows the store's list: absent while empty, then the number of
// sessions; pressing asks the model for the history window.
TEST(SubtitleHistoryEntryButtonTest, CountFollowsTheListAndPressingAsksForTheWindow)
{
    QTemporaryDir scratch;
    SubtitleHistoryLibrary library(scratch.filePath(QStringLiteral("history")));
    // Switching the owner starts a load. Waiting until it has finished makes the empty count below
    // a settled result.
    library.switchOwner(QStringLiteral("local"));
    ASSERT_TRUE(runUntil([&] { return !library.loading(); }));
    ModelHarness harness;
    const std::unique_ptr<AppModel> model = harness.makeModel();
    SubtitleHistoryEntryButton button(model.get(), &library);
    EXPECT_EQ(button.text(), QStringLiteral("字幕记录"));
    EXPECT_EQ(button.countText(), QString());
    const int emptyWidth = button.sizeHint().width();

    const double start = 1790841600.0;
    for (int session = 0; session < 3; ++session) {
        library.begin(QStringLiteral("英语"), QStringLiteral("中文"), start + session * 100);
        library.accept(QStringLiteral("a"), QStringLiteral("一句"), true, start + session * 100 + 1);
        library.finish(SavedSubtitleSession::Outcome::finished, start + session * 100 + 2);
    }
    EXPECT_EQ(button.countText(), QStringLiteral("3"));
    EXPECT_GT(button.sizeHint().width(), emptyWidth);

    // deleteSession is a coroutine, and waitFor runs it to completion. The assertion ends the loop
    // if a delete fails.
    while (!library.sessions().isEmpty())
        ASSERT_TRUE(QCoro::waitFor(library.deleteSession(library.sessions().first().id)));
    EXPECT_EQ(button.countText(), QString());
    // The width returning to the empty width shows that the count's space is removed, not only
    // blanked.
    EXPECT_EQ(button.sizeHint().width(), emptyWidth);

    EXPECT_FALSE(model->showingHistory());
    button.click();
    EXPECT_TRUE(model->showingHistory());
}

} // namespace
} // namespace sonvela::test
