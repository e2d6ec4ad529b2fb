#include "ui/history/SubtitleHistorySheet.h"

#include "HistoryViewFixture.h"
#include "support/core/EventLoop.h"
#include "ui/mainwindow/SecondaryButton.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QWindow>

namespace sonvela::test {
namespace {

class SubtitleHistorySheetTest : public HistoryViewFixture {
protected:
    void SetUp() override
    {
        seed(QStringLiteral("一段会话"), historyStart, 2);
        openLibrary();
        parent.resize(410, 300);
        parent.show();
        ASSERT_TRUE(runUntil([this] { return parent.windowHandle() && parent.windowHandle()->isExposed(); }));
    }

    QMainWindow parent;
};

TEST_F(SubtitleHistorySheetTest, IsModalToItsWindowOnlyAndClosesWithItsButton)
{
    QPointer<SubtitleHistorySheet> sheet = new SubtitleHistorySheet(library.get(), &parent);
    sheet->present(); // returns at once: no event loop of its own
    ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(650, 490));
    EXPECT_EQ(sheet->windowTitle(), QStringLiteral("字幕记录"));
    EXPECT_EQ(sheet->view()->countLabel()->text(), QStringLiteral("1 段会话"));
    EXPECT_EQ(QApplication::activeModalWidget(), sheet.data());

    sheet->view()->closeButton()->click();
    EXPECT_TRUE(runUntil([&] { return sheet.isNull(); })); // closed and deleted
}

// Quitting asks every window to close and is refused when one stays open; the sheet always closes,
// and it runs no event loop of its own that quitting would have to unwind first. Last in the program:
// an accepted quit ends the event loops of this thread.
TEST_F(SubtitleHistorySheetTest, QuittingIsNotRefusedWhileTheSheetIsShown)
{
    QPointer<SubtitleHistorySheet> sheet = new SubtitleHistorySheet(library.get(), &parent);
    sheet->present();
    ASSERT_TRUE(runUntil([&] { return sheet->isVisible(); }));
    QEvent quit(QEvent::Quit);
    quit.setAccepted(true);
    QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
    EXPECT_TRUE(quit.isAccepted());
    drainEventLoop();
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
}

} // namespace
} // namespace sonvela::test
