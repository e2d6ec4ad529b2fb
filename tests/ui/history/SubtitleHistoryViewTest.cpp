/*
 * Tests for the history window, which drive SubtitleHistoryView over a real SubtitleHistoryLibrary
 * whose archive lies in the fixture's temporary data home. They either seed session files or feed
 * the store live lines, then check labels, list models, alerts, files on disk and the clipboard.
 * Exports go through either an injected chooseExportFile that answers at once (exportingTo) or the
 * real QFileDialog, found among the top-level widgets. Pixel tests grab the window's own rendering
 * and count colours or measure contrast, then restore the palette, environment and working folder
 * they changed. Several store steps finish later, so tests poll with runUntil or block with
 * QCoro::waitFor before checking.
 */
#include "ui/history/SubtitleHistoryView.h"

#include "HistoryViewFixture.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "support/core/EventLoop.h"
#include "support/windows/ScreenGrab.h"
#include "support/windows/TextContrast.h"
#include "ui/history/SubtitleHistoryLineList.h"
#include "ui/history/SubtitleHistorySessionList.h"
#include "ui/mainwindow/ApplicationStyle.h"
#include "ui/mainwindow/MainWindowStyle.h"
#include "ui/mainwindow/SecondaryButton.h"

#include <QApplication>
#include <QDir>
#include <QCheckBox>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTimer>
#include <QWindow>

namespace sonvela::test {
namespace {

using Outcome = SavedSubtitleSession::Outcome;

// The export dialog once it is on the screen, or null.
QFileDialog* visibleFileDialog()
{
    // Walks every top-level widget and keeps the last visible file dialog. A hidden dialog can
    // still be among the top-level widgets, so only visible ones count; the loops that open a
    // fresh dialog on each pass rely on this.
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible())
            dialog = found;
    }
    // Null while no dialog shows, so callers can poll this inside runUntil until a dialog appears
    // or until it has gone.
    return dialog;
}

// Adds readers for what the window shows and a stub exporter on top of the fixture's temporary
// archive, clock and view/store ownership.
class SubtitleHistoryViewTest : public HistoryViewFixture {
protected:
    // The shown state of the detail pane: the title of the shown session, or the empty pane's text.
    QString detailHeadline() const
    {
        // Whichever pane is visible decides which label is read, so one string comparison covers a
        // selected session, the empty archive and the loading state, whose text the empty pane's
        // title carries.
        if (view->sessionPane()->isVisible())
            return view->titleLabel()->text();
        return view->emptyTitle()->text();
    }

    // Null when the store message label is hidden, so a test can tell "no message" from a visible
    // label with empty text; the case table compares against this directly.
    std::optional<QString> shownStoreMessage() const
    {
        if (!view->storeMessageLabel()->isVisible())
            return std::nullopt;
        return view->storeMessageLabel()->text();
    }

    // Presses the alert's button with the given text.
    static void press(QWidget* alert, const QString& text)
    {
        // findChildren searches recursively, so buttons laid out inside a button box or a message
        // box are found by their visible text; the first match is clicked.
        for (QPushButton* button : alert->findChildren<QPushButton*>()) {
            if (button->text() == text) {
                button->click();
                return;
            }
        }
        // A non-fatal failure: the test goes on, and its following wait for the alert to close
        // then fails as well.
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    // An exporter that answers the save dialog with `path` (none: cancelled) and remembers the name
    // and title it was offered.
    SubtitleHistoryView::Options exportingTo(std::optional<QString>* path)
    {
        // Only chooseExportFile is set; every other option keeps its default.
        SubtitleHistoryView::Options result;
        // The callback calls done before it returns, with no dialog and no event loop, and the
        // export tests read the file straight after exportSelected on that basis. The path is read
        // through the pointer at call time, so a test can change or reset its optional between
        // exports to steer the next answer.
        result.chooseExportFile = [this, path](QWidget*, const QString& name, const QString& title, std::function<void(std::optional<QString>)> done) {
            offeredName = name;
            offeredTitle = title;
            done(*path);
        };
        return result;
    }

    // Left empty until an export asks the stub; each ask overwrites both.
    QString offeredName;
    QString offeredTitle;
};

// Raw bytes, so UTF-8 output is compared byte for byte.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    // A file that cannot be opened yields a marker instead of empty bytes, so the test that
    // expects an empty export cannot pass when no file was written.
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

// What the window shows for each state of the archive and the store.
TEST_F(SubtitleHistoryViewTest, ShowsEachStateOfTheArchive)
{
    // One row per archive state: what to lay down before the store reads, how many sessions are
    // listed, the detail headline, the note under the title and the store message, if any.
    struct Case {
        const char* name;
        std::function<void(HistoryViewFixture&)> prepare;
        int listed;
        QString headline;
        QString note;
        std::optional<QString> message;
    };
    // Each case's prepare writes into a freshly emptied data home, so the cases do not see each
    // other's files.
    const std::vector<Case> cases = {
        { "empty archive", [](HistoryViewFixture&) {}, 0, SubtitleHistoryView::emptyText, {}, std::nullopt },
        { "two unreadable files beside a readable one",
            [](HistoryViewFixture& fixture) {
                fixture.seed(QStringLiteral("可读的会话"), historyStart, 2);
                // One file has a name that is not an id and one has an id-shaped name, both
                // holding invalid JSON; the expected message carries the count 2, so both kinds
                // are counted.
                for (const char* name : { "broken.json", "A4B1C2D3-0000-4000-8000-000000000000.json" }) {
                    QFile file(fixture.ownerFolder() + u'/' + QLatin1String(name));
                    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
                    file.write("{ not json");
                }
            },
            1, QStringLiteral("可读的会话"), QStringLiteral("已结束"), QStringLiteral("有 2 份记录暂时无法读取，原文件已保留。") },
        { "a file left recording by a crash reads as interrupted",
            [](HistoryViewFixture& fixture) { fixture.seed(QStringLiteral("崩溃前的会话"), historyStart, 3, Outcome::recording); },
            1, QStringLiteral("崩溃前的会话"), QStringLiteral("上次会话已中断 · 已保留收到的字幕"), std::nullopt },
        { "a session that ended in failure",
            [](HistoryViewFixture& fixture) { fixture.seed(QStringLiteral("失败的会话"), historyStart, 1, Outcome::failed); },
            1, QStringLiteral("失败的会话"), QStringLiteral("因翻译异常结束 · 已保留收到的字幕"), std::nullopt },
        { "an archive folder that cannot be read",
            [](HistoryViewFixture& fixture) {
                // The owner's folder is made a symbolic link to the data home itself; the case
                // expects this to show as an unreadable archive with a message and no sessions,
                // not as an empty archive.
                ASSERT_TRUE(QDir().mkpath(fixture.root()));
                ASSERT_TRUE(QFile::link(fixture.home.path(), fixture.ownerFolder()));
            },
            0, SubtitleHistoryView::emptyText, {}, QStringLiteral("无法读取本机字幕记录，请检查磁盘或文件权限。") },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // The view goes before the store because it holds the store's raw pointer, and both go
        // before their files are removed.
        view.reset();
        library.reset();
        // removeRecursively deletes the temporary folder itself, so it is made again;
        // XDG_DATA_HOME still names this path.
        QDir(home.path()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(home.path()));
        entry.prepare(*this);
        openLibrary();
        openView();
        // The count label writes the number followed by a fixed suffix, zero included.
        EXPECT_EQ(view->countLabel()->text(), QString::number(entry.listed) + QStringLiteral(" 段会话"));
        EXPECT_EQ(view->sessionList()->rowCount(), entry.listed);
        EXPECT_EQ(detailHeadline(), entry.headline);
        // An empty list must show the empty pane with nothing selected; otherwise the selected
        // session's note is checked and the delete button must be enabled.
        if (entry.listed == 0) {
            EXPECT_TRUE(view->emptyPane()->isVisible());
            EXPECT_EQ(view->selectedID(), std::nullopt);
        } else {
            EXPECT_EQ(view->noteLabel()->text(), entry.note);
            EXPECT_TRUE(view->deleteButton()->isEnabled());
        }
        EXPECT_EQ(shownStoreMessage(), entry.message);
    }
}

TEST_F(SubtitleHistoryViewTest, ShowsReadingUntilTheSessionsArriveThenSelectsTheFirst)
{
    seed(QStringLiteral("较早"), historyStart, 1);
    const SavedSubtitleSession newer = seed(QStringLiteral("较新"), historyStart + 600, 2);
    // Without the wait the view opens while the store is still reading; the assertion on loading()
    // guards that premise, since a read already done would make the loading checks meaningless.
    openLibrary(false);
    openView();
    ASSERT_TRUE(library->loading());
    EXPECT_EQ(detailHeadline(), SubtitleHistoryView::loadingText);
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("0 段会话"));
    ASSERT_TRUE(runUntil([this] { return !library->loading(); }));
    // The list is newest first, so the session started 600 seconds after the other is the one
    // selected once the read lands.
    EXPECT_EQ(view->selectedID(), newer.id);
    EXPECT_EQ(detailHeadline(), QStringLiteral("较新"));
    EXPECT_EQ(view->lineList()->rowCount(), 2);
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("2 段会话"));
}

TEST_F(SubtitleHistoryViewTest, SaveFailureMessageStaysUnderThePaneWhileTheSessionStaysListed)
{
    // Read while the owner has no folder yet; then a plain file takes the folder's place.
    openLibrary();
    // The store has already read an absent owner folder. A plain file then takes the folder's
    // path, so the save that follows finish cannot create the folder.
    ASSERT_TRUE(QDir().mkpath(root()));
    {
        QFile blocker(ownerFolder());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("not a folder");
    }
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    library->accept(QStringLiteral("a"), QStringLiteral("保存不了的字幕"), true, historyStart + 1);
    library->finish(Outcome::finished, historyStart + 2);
    // The test waits for the store's message rather than for a fixed time.
    ASSERT_TRUE(runUntil([this] { return library->message().has_value(); }));
    // The view opens only after the failure, so it must pick up the standing message from the
    // store and still list the session, with its line, from memory.
    openView();
    EXPECT_EQ(shownStoreMessage(), SubtitleHistoryLibrary::saveFailedMessage.toString());
    EXPECT_EQ(view->sessionList()->rowCount(), 1);
    EXPECT_EQ(view->lineList()->index(0).data(SubtitleHistoryLineList::TextRole).toString(), QStringLiteral("保存不了的字幕"));
}

// The live session is preselected before its first line, grows in place while the window is open, and
// cannot be deleted until it has finished.
TEST_F(SubtitleHistoryViewTest, LiveSessionGrowsWhileTheWindowIsOpen)
{
    // A day older than the live session, so the live session sorts above it once it is listed.
    seed(QStringLiteral("昨天的会话"), historyStart - 86400, 2);
    openLibrary();
    library->begin(QStringLiteral("日语"), QStringLiteral("中文"), historyStart);
    // begin sets the active id before any line arrives, and the view must select it already.
    const QUuid live = *library->activeID();
    openView();
    EXPECT_EQ(view->selectedID(), live);
    EXPECT_TRUE(view->sessionPane()->isVisible());
    EXPECT_EQ(view->noteLabel()->text(), QStringLiteral("进行中 · 逐步自动保存"));
    EXPECT_EQ(view->lineList()->rowCount(), 0);
    // Only the seeded session has a row: the live session is selected but not listed before its
    // first line.
    EXPECT_EQ(view->sessionList()->rowCount(), 1); // not listed before its first line
    EXPECT_FALSE(view->deleteButton()->isEnabled());

    // A non-final first line; the row count is checked without any wait.
    library->accept(QStringLiteral("1"), QStringLiteral("こんにちは的译文"), false, historyStart + 1);
    EXPECT_EQ(view->sessionList()->rowCount(), 2);
    // The selection is kept by id, not by row: the live session moves in as row 0 and stays
    // selected.
    EXPECT_EQ(view->selectedID(), live); // the new first row is the live session itself
    EXPECT_EQ(view->sessionList()->rowOf(live), 0);
    EXPECT_TRUE(view->sessionList()->index(0).data(SubtitleHistorySessionList::RecordingRole).toBool());
    ASSERT_EQ(view->lineList()->rowCount(), 1);
    // FinalRole follows the flag given to accept; the next accept with the same id "1" sends it
    // again as final.
    EXPECT_FALSE(view->lineList()->index(0).data(SubtitleHistoryLineList::FinalRole).toBool());

    // A revision and new lines, each after a quiet spell so the store publishes at once.
    library->accept(QStringLiteral("1"), QStringLiteral("你好"), true, historyStart + 2);
    library->accept(QStringLiteral("2"), QStringLiteral("今天天气很好"), true, historyStart + 3);
    library->accept(QStringLiteral("3"), QStringLiteral("我们出发吧"), true, historyStart + 4);
    // Three rows, not four: the second accept with id "1" revised the first line in place.
    ASSERT_EQ(view->lineList()->rowCount(), 3);
    EXPECT_EQ(view->lineList()->index(0).data(SubtitleHistoryLineList::TextRole).toString(), QStringLiteral("你好"));
    EXPECT_TRUE(view->lineList()->index(0).data(SubtitleHistoryLineList::FinalRole).toBool());
    EXPECT_EQ(view->lineList()->index(2).data(SubtitleHistoryLineList::TextRole).toString(), QStringLiteral("我们出发吧"));
    // The languages role joins both languages with an arrow and adds the line count, in which the
    // revised line counts once.
    EXPECT_EQ(view->sessionList()->index(0).data(SubtitleHistorySessionList::LanguagesRole).toString(), QStringLiteral("日语 → 中文 · 3 条"));
    EXPECT_FALSE(view->deleteButton()->isEnabled());

    // A burst is shown once the store's delayed save publishes it.
    library->accept(QStringLiteral("4"), QStringLiteral("快一点"), true, historyStart + 4.1);
    // The fourth line comes only 0.1 s after the third, so the count is polled instead of read at
    // once.
    EXPECT_TRUE(runUntil([this] { return view->lineList()->rowCount() == 4; }));

    // finish changes the note, enables deletion and clears the recording flag in the open view,
    // with no reopening.
    library->finish(Outcome::finished, historyStart + 5);
    EXPECT_EQ(view->noteLabel()->text(), QStringLiteral("已结束"));
    EXPECT_TRUE(view->deleteButton()->isEnabled());
    EXPECT_FALSE(view->sessionList()->index(0).data(SubtitleHistorySessionList::RecordingRole).toBool());
}

TEST_F(SubtitleHistoryViewTest, ListChangeWithoutTheLiveSessionMovesTheSelectionToTheFirstRow)
{
    // Despite its name, "old" started later, so it becomes row 0 once the other is deleted.
    const SavedSubtitleSession older = seed(QStringLiteral("旧"), historyStart - 600, 1);
    const SavedSubtitleSession old = seed(QStringLiteral("新"), historyStart - 300, 1);
    openLibrary();
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    openView();
    // The live session starts selected even though it has no lines and so no row.
    ASSERT_EQ(view->selectedID(), library->activeID());
    // QCoro::waitFor runs a local event loop until the deletion finishes. The list then changes
    // without the unlisted live session, so the selection falls to the new first row.
    ASSERT_TRUE(QCoro::waitFor(library->deleteSession(older.id)));
    EXPECT_EQ(view->selectedID(), old.id);
    EXPECT_EQ(detailHeadline(), QStringLiteral("新"));
}

TEST_F(SubtitleHistoryViewTest, RetitleGoesThroughTheStoreWithItsLengthRule)
{
    const SavedSubtitleSession session = seed(QStringLiteral("10月01日 16:00"), historyStart, 2);
    openLibrary();
    openView();

    // Blank, then cancelled: nothing changes.
    view->openRename();
    // The view keeps the open alert and returns null once it is gone, so tests poll for null to
    // know it has closed.
    ASSERT_NE(view->renameAlert(), nullptr);
    EXPECT_EQ(view->renameAlert()->windowTitle(), QStringLiteral("修改会话标题"));
    EXPECT_EQ(view->renameField()->text(), QStringLiteral("10月01日 16:00"));
    EXPECT_EQ(view->renameField()->placeholderText(), QStringLiteral("标题"));
    // Only spaces and a newline; saving this must leave the title as it was, which is checked
    // together with the cancel case below.
    view->renameField()->setText(QStringLiteral("   \n "));
    press(view->renameAlert(), QStringLiteral("保存"));
    // The alert closes after a blank save too; it is not left open.
    ASSERT_TRUE(runUntil([this] { return view->renameAlert() == nullptr; }));
    view->openRename();
    view->renameField()->setText(QStringLiteral("不会保存"));
    press(view->renameAlert(), QStringLiteral("取消"));
    ASSERT_TRUE(runUntil([this] { return view->renameAlert() == nullptr; }));
    // Neither the blank save nor the cancel changed the stored title.
    EXPECT_EQ(library->session(session.id)->title, QStringLiteral("10月01日 16:00"));

    // 150 characters: the first 100 are kept, shown, written, and offered as a file name that fits.
    QString longTitle;
    // 150 CJK characters cycling through ten code points from 甲, each three bytes in UTF-8, so
    // cuts by characters and by bytes give different lengths.
    for (int index = 0; index < 150; ++index)
        longTitle += QChar(u'甲' + index % 10);
    view->openRename();
    view->renameField()->setText(longTitle);
    press(view->renameAlert(), QStringLiteral("保存"));
    ASSERT_TRUE(runUntil([this] { return view->renameAlert() == nullptr; }));
    // The store keeps the first 100 characters and the list row shows the same; the title label is
    // only checked to begin with the first ten characters.
    EXPECT_EQ(library->session(session.id)->title, longTitle.left(100));
    EXPECT_EQ(view->sessionList()->index(0).data(SubtitleHistorySessionList::TitleRole).toString(), longTitle.left(100));
    EXPECT_TRUE(view->titleLabel()->text().startsWith(longTitle.left(10)));
    // flush waits for pending writes, so the archive read back from disk shows the rename.
    QCoro::waitFor(library->flush());
    const QList<SavedSubtitleSession> onDisk = SubtitleSessionArchive(root()).load(historyOwner).sessions;
    ASSERT_EQ(onDisk.size(), 1);
    EXPECT_EQ(onDisk.first().title, longTitle.left(100));

    // The stub exporter is an option given at construction, so the view is rebuilt; the store and
    // its renamed session stay.
    std::optional<QString> target = home.filePath(QStringLiteral("long.txt"));
    view.reset();
    openView(exportingTo(&target));
    view->exportSelected();
    EXPECT_LE(offeredName.toUtf8().size(), 255);
    EXPECT_TRUE(offeredName.endsWith(QStringLiteral(".txt")));
    // The cut counts bytes, not characters: 84 characters would take 84 × 3 + 4 = 256 bytes, one
    // over the 255 a Linux name allows, so 83 remain.
    EXPECT_EQ(offeredName, longTitle.left(83) + QStringLiteral(".txt")); // 83 × 3 bytes + 4 = 253
}

TEST_F(SubtitleHistoryViewTest, DeleteRemovesTheFileAndSelectsTheNewFirstSession)
{
    // "second" starts 60 s later, so it is row 0 and the one selected at first.
    const SavedSubtitleSession first = seed(QStringLiteral("第一段"), historyStart, 1);
    const SavedSubtitleSession second = seed(QStringLiteral("第二段"), historyStart + 60, 1);
    openLibrary();
    openView();
    ASSERT_EQ(view->selectedID(), second.id);
    // Session files are named by the id in upper case without braces, plus ".json".
    const QString secondFile = ownerFolder() + u'/' + second.id.toString(QUuid::WithoutBraces).toUpper() + QStringLiteral(".json");
    ASSERT_TRUE(QFile::exists(secondFile));

    // Cancelled: nothing happens.
    view->openDeleteConfirmation();
    ASSERT_NE(view->deleteConfirmation(), nullptr);
    EXPECT_EQ(view->deleteConfirmation()->text(), QStringLiteral("删除这段会话？"));
    EXPECT_EQ(view->deleteConfirmation()->informativeText(), QStringLiteral("删除后无法在记录库恢复，已导出的文本不受影响。"));
    press(view->deleteConfirmation(), QStringLiteral("取消"));
    ASSERT_TRUE(runUntil([this] { return view->deleteConfirmation() == nullptr; }));
    // Gives a deletion started by the cancel time to reach the disk before the file is checked.
    runFor(100);
    EXPECT_TRUE(QFile::exists(secondFile));

    view->openDeleteConfirmation();
    press(view->deleteConfirmation(), QStringLiteral("删除"));
    // Both the file's removal and the new selection follow the deletion, so they are polled
    // together.
    ASSERT_TRUE(runUntil([&] { return !QFile::exists(secondFile) && view->selectedID() == first.id; }));
    EXPECT_EQ(view->countLabel()->text(), QStringLiteral("1 段会话"));
    EXPECT_EQ(detailHeadline(), QStringLiteral("第一段"));

    // The last one: the empty view.
    view->openDeleteConfirmation();
    press(view->deleteConfirmation(), QStringLiteral("删除"));
    // Deleting the only remaining session leaves nothing selected.
    ASSERT_TRUE(runUntil([&] { return view->selectedID() == std::nullopt; }));
    EXPECT_EQ(detailHeadline(), QStringLiteral("暂无字幕记录"));
    // The archive on disk is empty as well as the list.
    EXPECT_TRUE(SubtitleSessionArchive(root()).load(historyOwner).sessions.isEmpty());
}

TEST_F(SubtitleHistoryViewTest, CopyPutsTheSessionsTextExportOnTheClipboard)
{
    // Ten minutes older than the live session, so it is listed below it and can be clicked later.
    const SavedSubtitleSession other = seed(QStringLiteral("另一段"), historyStart - 600, 1);
    openLibrary();
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    // The second line is non-final and 65 s after the start, to show both the unfinished marker
    // and a timestamp past the first minute.
    library->accept(QStringLiteral("1"), QStringLiteral("第一句"), true, historyStart + 2);
    library->accept(QStringLiteral("2"), QStringLiteral("还没说完"), false, historyStart + 65);
    openView();
    // The copy is compared with the session's own exportedText, tying the clipboard text to the
    // export format.
    const SavedSubtitleSession live = *library->session(library->activeID());

    view->copySelected();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), live.exportedText(false));
    // Lines are separated by a blank line, the text ends with a newline, and the unfinished line
    // carries a marker prefix.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("第一句\n\n【未完成】还没说完\n"));
    EXPECT_EQ(view->operationMessageLabel()->text(), QStringLiteral("已复制"));

    // The switch changes the text, not the message.
    view->setIncludeTimestamps(true);
    EXPECT_TRUE(view->timestampHint()->isVisible());
    // Offsets are minutes and seconds from the session's start: 65 s reads as 01:05.
    EXPECT_EQ(view->lineList()->index(1).data(SubtitleHistoryLineList::TimestampRole).toString(), QStringLiteral("[01:05]"));
    // The switch leaves the earlier message showing.
    EXPECT_EQ(view->operationMessage(), QStringLiteral("已复制"));
    view->copySelected();
    // With timestamps each line begins with its bracketed offset, placed before the unfinished
    // marker.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("[00:02] 第一句\n\n[01:05] 【未完成】还没说完\n"));

    // A click on another row clears the message.
    view->clickSession(other.id);
    // Clicking another session clears the message in the view's state and hides its label.
    EXPECT_EQ(view->operationMessage(), std::nullopt);
    EXPECT_FALSE(view->operationMessageLabel()->isVisible());
    EXPECT_EQ(detailHeadline(), QStringLiteral("另一段"));
}

TEST_F(SubtitleHistoryViewTest, ExportWritesTheTextAsUtf8ThroughTheSaveDialog)
{
    // Holds a colon and a slash, both of which the offered file name turns into "-".
    const SavedSubtitleSession session = seed(QStringLiteral("会议: 第1/2部分"), historyStart, 2);
    openLibrary();
    std::optional<QString> target = home.filePath(QStringLiteral("导出.txt"));
    openView(exportingTo(&target));
    {
        // An existing, longer file at the target: the byte comparison below shows the export
        // replaced it whole rather than writing over its start.
        QFile existing(*target);
        ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
        existing.write("an older, longer file that the export replaces whole");
    }

    view->setIncludeTimestamps(true);
    view->exportSelected();
    EXPECT_EQ(offeredName, QStringLiteral("会议- 第1-2部分.txt"));
    EXPECT_EQ(offeredTitle, QStringLiteral("导出字幕文本"));
    // Compared both with exportedText(true) and with a literal, tying the written bytes to the
    // model and to fixed text.
    EXPECT_EQ(readFile(*target), session.exportedText(true).toUtf8());
    EXPECT_EQ(readFile(*target), QStringLiteral("[00:01] 第 1 句字幕\n\n[00:02] 第 2 句字幕\n").toUtf8());
    EXPECT_EQ(view->operationMessage(), QStringLiteral("已导出 UTF-8 文本"));

    // Cancelled: nothing written, the message stays.
    view->clickSession(session.id);
    // The copy leaves a message showing, which the cancelled export must keep.
    view->copySelected();
    // An empty optional makes the stub answer as a cancelled dialog.
    target.reset();
    view->exportSelected();
    EXPECT_EQ(view->operationMessage(), QStringLiteral("已复制"));

    // A place that cannot be written (its folder is a plain file): the failure message, and no file.
    const QString plainFile = home.filePath(QStringLiteral("plain"));
    {
        // An empty plain file whose path is then used as a folder, so the target under it cannot
        // be created.
        QFile blocker(plainFile);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    target = plainFile + QStringLiteral("/字幕.txt");
    view->setIncludeTimestamps(false);
    view->exportSelected();
    EXPECT_EQ(view->operationMessage(), QStringLiteral("导出失败，请选择可写入的位置重试。"));
    // Size zero: nothing was written onto the plain file in place of the target.
    EXPECT_EQ(QFileInfo(plainFile).size(), 0);
}

TEST_F(SubtitleHistoryViewTest, ExportOfTheLiveSessionBeforeItsFirstLineWritesAnEmptyFile)
{
    openLibrary();
    // begin with no accept: a live session with no lines, selected though unlisted.
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    std::optional<QString> target = home.filePath(QStringLiteral("empty.txt"));
    openView(exportingTo(&target));
    view->exportSelected();
    EXPECT_TRUE(QFile::exists(*target));
    // Its export is empty text, yet the file is still created.
    EXPECT_EQ(readFile(*target), QByteArray());
    EXPECT_EQ(view->operationMessage(), QStringLiteral("已导出 UTF-8 文本"));
}

TEST_F(SubtitleHistoryViewTest, TheDefaultSaveDialogExportsToTheChosenFile)
{
    const SavedSubtitleSession session = seed(QStringLiteral("a/b:c"), historyStart, 1);
    openLibrary();
    // Default options, so the real QFileDialog opens.
    openView();
    view->exportSelected();
    QFileDialog* dialog = nullptr;
    // The dialog may show after exportSelected returns, so it is polled for; the assignment inside
    // the lambda keeps the pointer found.
    ASSERT_TRUE(runUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("导出字幕文本"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    const QString target = home.filePath(QStringLiteral("chosen.txt"));
    dialog->selectFile(target);
    // QFileDialog declares its accept override protected; calling it through QDialog reaches it by
    // virtual dispatch, as the save button would.
    static_cast<QDialog*>(dialog)->accept();
    // The message is polled, since the file is written once the dialog has closed.
    ASSERT_TRUE(runUntil([&] { return view->operationMessage().has_value(); }));
    EXPECT_EQ(view->operationMessage(), QStringLiteral("已导出 UTF-8 文本"));
    EXPECT_EQ(readFile(target), session.exportedText(false).toUtf8());
}

// The save dialog opens in the documents folder when there is one, else in the home folder; never in the
// folder the program was started from.
TEST_F(SubtitleHistoryViewTest, TheSaveDialogOpensInTheDocumentsFolderOrElseTheHomeFolder)
{
    seed(QStringLiteral("会议"), historyStart, 1);
    openLibrary();
    const QString userHome = home.filePath(QStringLiteral("user"));
    const QString startedHere = home.filePath(QStringLiteral("started-here"));
    ASSERT_TRUE(QDir().mkpath(userHome + QStringLiteral("/.config")));
    ASSERT_TRUE(QDir().mkpath(startedHere));
    // HOME, the config folder and the working folder are kept to be put back after the loop.
    const QByteArray earlierHome = qgetenv("HOME");
    const QByteArray earlierConfig = qgetenv("XDG_CONFIG_HOME");
    const QString earlierFolder = QDir::currentPath();
    // HOME and XDG_CONFIG_HOME point into the temporary home, so the documents folder Qt looks up
    // is one the test controls.
    qputenv("HOME", QFile::encodeName(userHome));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(userHome + QStringLiteral("/.config")));
    // The working folder moves to a third place, so a dialog opening there matches neither
    // expectation.
    ASSERT_TRUE(QDir::setCurrent(startedHere));
    // The pass without a documents folder comes first, because the folder is only ever created,
    // never removed.
    for (const bool documentsExist : { false, true }) {
        SCOPED_TRACE(documentsExist ? "with a documents folder" : "without one");
        const QString expected = documentsExist ? userHome + QStringLiteral("/Documents") : userHome;
        if (documentsExist) {
            ASSERT_TRUE(QDir().mkpath(expected));
        }
        // A fresh view each pass, so the start folder is looked up again.
        openView();
        view->exportSelected();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }));
        // Canonical paths on both sides, so links in the temporary path cause no mismatch.
        EXPECT_EQ(dialog->directory().canonicalPath().toStdString(), QDir(expected).canonicalPath().toStdString());
        dialog->reject();
        // Waits for the dialog to hide before the view goes, so the next pass cannot find this
        // one.
        ASSERT_TRUE(runUntil([&] { return visibleFileDialog() == nullptr; }));
        view.reset();
    }
    QDir::setCurrent(earlierFolder);
    qputenv("HOME", earlierHome);
    qputenv("XDG_CONFIG_HOME", earlierConfig);
}

// The window as it is drawn: header, list with the selected live row and its green dot, dividers, the
// detail pane's lines and the footer.
TEST_F(SubtitleHistoryViewTest, ScreenshotShowsTheListAndTheSelectedSession)
{
    seed(QStringLiteral("昨天的会议"), historyStart - 86400, 3);
    seed(QStringLiteral("前天的课程"), historyStart - 2 * 86400, 5, Outcome::interrupted);
    openLibrary();
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    library->accept(QStringLiteral("1"), QStringLiteral("欢迎来到今天的发布会"), true, historyStart + 1);
    library->accept(QStringLiteral("2"), QStringLiteral("我们先看第一个产品"), false, historyStart + 3);
    // A light palette set by hand, so the colour thresholds below hold for dark text and a darker
    // selected plate.
    QPalette light = QApplication::palette();
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    light.setColor(QPalette::WindowText, QColor(0, 0, 0, 217));
    light.setColor(QPalette::PlaceholderText, QColor(0, 0, 0, 110));
    QApplication::setPalette(light);
    openView();
    view->move(40, 40);
    // The window must be exposed before its rendering is grabbed; the runFor after it lets layout
    // and painting settle.
    ASSERT_TRUE(runUntil([this] { return view->windowHandle() && view->windowHandle()->isExposed(); }));
    runFor(300);

    const QRect frame(view->mapToGlobal(QPoint(0, 0)), view->size());
    // The window's own rendering: another test's window may lie over this one on the shared display.
    const ScreenGrab grab(frame, view->grab().toImage());
    // Kept beside the test program for inspection.
    grab.save(QStringLiteral("SubtitleHistoryView"));
    const QPoint origin = frame.topLeft();
    // Dark means lightness under 140; green is the thresholds the recording dot must meet.
    auto dark = [](QColor colour) { return colour.lightness() < 140; };
    auto green = [](QColor colour) { return colour.green() > 150 && colour.red() < 120 && colour.blue() < 140; };

    // Header title text in the top band.
    EXPECT_GT(grab.count(QRect(origin + QPoint(16, 12), QSize(80, 28)), dark), 20);
    // The selected (live) row's plate is darker than the plain list background, and carries the dot.
    const QRect firstRow = view->sessionListView()->visualRect(view->sessionList()->index(0));
    // Row rectangles are in viewport coordinates, so they are offset by the viewport's global
    // origin.
    const QPoint listOrigin = view->sessionListView()->viewport()->mapToGlobal(QPoint(0, 0));
    const QColor plate = grab.at(listOrigin + QPoint(firstRow.left() + 3, firstRow.center().y()));
    // Row 2 is the oldest seeded session, neither selected nor live.
    const QRect thirdRow = view->sessionListView()->visualRect(view->sessionList()->index(2));
    const QColor plain = grab.at(listOrigin + QPoint(thirdRow.left() + 3, thirdRow.center().y()));
    EXPECT_LT(plate.lightness(), plain.lightness());
    // The dot lies in the rightmost 20 pixels of the top 30 of the live row: more than four green
    // pixels there, and none in the same spot of the plain row.
    EXPECT_GT(grab.count(QRect(listOrigin + QPoint(firstRow.right() - 20, firstRow.top()), QSize(20, 30)), green), 4);
    EXPECT_EQ(grab.count(QRect(listOrigin + QPoint(thirdRow.right() - 20, thirdRow.top()), QSize(20, 30)), green), 0);
    // The vertical divider right of the list, the lines' text and the footer text.
    EXPECT_GT(grab.count(QRect(origin + QPoint(SubtitleHistoryView::sessionListWidth, 120), QSize(1, 200)),
                  [](QColor colour) { return colour.lightness() < 225; }), 150);
    // The top 200 × 20 pixels of the line list hold the first line's text.
    const QPoint lines = view->lineListView()->viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_GT(grab.count(QRect(lines, QSize(200, 20)), dark), 30);
    // The footer band starts 28 pixels above the content height.
    EXPECT_GT(grab.count(QRect(origin + QPoint(16, SubtitleHistoryView::contentHeight - 28), QSize(200, 20)),
                  [](QColor colour) { return colour.lightness() < 200; }), 20);
}

// The window and the alerts and dialog it opens, in the light and the dark appearance of the application:
// each takes the appearance, and every text on them reads at 4.5:1 or more against what lies behind it.
TEST_F(SubtitleHistoryViewTest, TheWindowAndItsDialogsReadInBothAppearances)
{
    seed(QStringLiteral("昨天的会议"), historyStart - 86400, 3);
    openLibrary();
    // Kept so the palette can be restored after both appearances.
    const QPalette earlier = QApplication::palette();
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        const QString word = rawValue(appearance);
        // The palette is set before the view opens, so the view and the alerts it opens take it.
        QApplication::setPalette(MainWindowStyle::palette(appearance));
        openView();
        runFor(300);
        // For each top-level window: save a screenshot, check the background is dark or light as
        // the appearance asks, then check every measurable label's text contrast.
        const auto measure = [&](QWidget* top, const QString& name) {
            SCOPED_TRACE(word.toStdString() + " " + name.toStdString());
            ASSERT_TRUE(runUntil([&] { return top->isVisible(); }));
            runFor(200);
            // RGB32 so pixel reads ignore alpha.
            const QImage shot = top->grab().toImage().convertToFormat(QImage::Format_RGB32);
            QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
            directory.mkpath(QStringLiteral("."));
            shot.save(directory.filePath(QStringLiteral("appearance-%1-%2.png").arg(word, name)));
            // The background that test::backgroundIn finds in the whole shot must be under 90 in
            // dark and over 190 in light.
            const int lightness = QColor(test::backgroundIn(shot, shot.rect())).lightness();
            EXPECT_TRUE(appearance == AppAppearance::dark ? lightness < 90 : lightness > 190) << lightness;
            int measured = 0;
            for (const QLabel* label : top->findChildren<QLabel*>()) {
                const QRect area(label->mapTo(top, QPoint(0, 0)), label->size());
                // Skips labels that are hidden, empty, show a pixmap, belong to another window,
                // are covered or reach past the shot, since their pixels in this image are not
                // their text.
                if (!label->isVisible() || label->text().isEmpty() || !label->pixmap().isNull() || label->window() != top
                    || label->visibleRegion().isEmpty() || !top->rect().contains(area))
                    continue;
                ++measured;
                EXPECT_GE(test::textContrast(shot, area), 4.5) << label->text().toStdString();
            }
            // At least one label must be measured, so a window whose labels were all skipped still
            // fails.
            EXPECT_GE(measured, 1);
        };
        measure(view.get(), QStringLiteral("history window"));
        view->openRename();
        ASSERT_NE(view->renameAlert(), nullptr);
        measure(view->renameAlert(), QStringLiteral("rename alert"));
        view->renameAlert()->reject();
        // A rejected alert may be hidden before it is gone, so either state ends the wait.
        ASSERT_TRUE(runUntil([this] { return view->renameAlert() == nullptr || !view->renameAlert()->isVisible(); }));
        view->openDeleteConfirmation();
        ASSERT_NE(view->deleteConfirmation(), nullptr);
        measure(view->deleteConfirmation(), QStringLiteral("delete confirmation"));
        press(view->deleteConfirmation(), QStringLiteral("取消"));
        ASSERT_TRUE(runUntil([this] { return view->deleteConfirmation() == nullptr; }));
        // The real dialog opens here, since this view has default options.
        view->exportSelected();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }));
        measure(dialog, QStringLiteral("export dialog"));
        dialog->reject();
        view.reset();
    }
    QApplication::setPalette(earlier);
}

// The "附带时间戳" box can be made out while unchecked, in both appearances: the edge of its box stands at
// 3:1 or more against the pane round it, the least for a control.
TEST_F(SubtitleHistoryViewTest, TheUncheckedTimestampBoxIsMadeOutInBothAppearances)
{
    seed(QStringLiteral("昨天的会议"), historyStart - 86400, 3);
    openLibrary();
    const QPalette earlier = QApplication::palette();
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        const QString word = rawValue(appearance);
        SCOPED_TRACE(word.toStdString());
        QApplication::setPalette(MainWindowStyle::palette(appearance));
        openView();
        runFor(200);
        // Must be visible and unchecked: the unchecked box is the state being measured.
        const QCheckBox* box = view->timestampSwitch();
        ASSERT_TRUE(box->isVisible());
        ASSERT_FALSE(box->isChecked());
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
        directory.mkpath(QStringLiteral("."));
        shot.save(directory.filePath(QStringLiteral("timestamp-box-%1.png").arg(word)));
        // initFrom fills state, rect and palette, so subElementRect gives the indicator in box
        // coordinates; it is then moved into the view's coordinates to match the shot.
        QStyleOptionButton option;
        option.initFrom(box);
        const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box)
                                    .translated(box->mapTo(view.get(), QPoint(0, 0)));
        EXPECT_GE(test::edgeContrast(shot, indicator), 3.0);
        view.reset();
    }
    QApplication::setPalette(earlier);
}

// The export dialog's context menu shows the box of its unchecked "显示隐藏文件" in both appearances, with
// the application's style: the box's edge stands at 3:1 or more against the menu. The box is what the item
// draws when checkable that it does not draw otherwise; "新建文件夹" is made checkable meanwhile so that the
// menu keeps room for boxes.
TEST_F(SubtitleHistoryViewTest, TheExportDialogsMenuShowsItsUncheckedItemInBothAppearances)
{
    seed(QStringLiteral("会议"), historyStart, 1);
    openLibrary();
    const QPalette earlier = QApplication::palette();
    // Installed once for the application, so the dialog's menu is drawn with this style.
    ApplicationStyle::install();
    for (const AppAppearance appearance : { AppAppearance::light, AppAppearance::dark }) {
        const QString word = rawValue(appearance);
        SCOPED_TRACE(word.toStdString());
        QApplication::setPalette(MainWindowStyle::palette(appearance));
        openView();
        view->exportSelected();
        QFileDialog* dialog = nullptr;
        ASSERT_TRUE(runUntil([&] { return (dialog = visibleFileDialog()) != nullptr; }));
        // Object names of Qt's own widget-based file dialog; the assertion stops the test when
        // these children are absent.
        auto* files = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* showHidden = dialog->findChild<QAction*>(QStringLiteral("qt_show_hidden_action"));
        auto* newFolder = dialog->findChild<QAction*>(QStringLiteral("qt_new_folder_action"));
        ASSERT_TRUE(files && showHidden && newFolder);
        ASSERT_TRUE(showHidden->isCheckable());
        ASSERT_FALSE(showHidden->isChecked());

        // The menu, once open (the dialog may run it in an event loop of its own), is drawn twice and closed.
        QImage shot;
        QImage plain;
        QRect item;
        // A 20 ms timer finds the menu, because opening it may block in the menu's own event loop,
        // from inside which the timer still fires.
        QTimer probe;
        probe.setInterval(20);
        QObject::connect(&probe, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            // Waits until the active popup is the dialog's menu holding the hidden-files action.
            if (!menu || !menu->isVisible() || !menu->actions().contains(showHidden))
                return;
            probe.stop();
            // With "新建文件夹" checkable the menu keeps room for indicators when the other item loses
            // its box, so both grabs have the same size and differ only by that box; both items
            // are restored before closing.
            newFolder->setCheckable(true);
            shot = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
            showHidden->setCheckable(false);
            plain = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
            item = menu->actionGeometry(showHidden);
            showHidden->setCheckable(true);
            newFolder->setCheckable(false);
            menu->close();
        });
        probe.start();
        // Emitting the signal opens the context menu as a right-click near the list's bottom-right
        // corner would.
        emit files->customContextMenuRequested(QPoint(files->viewport()->width() - 4, files->viewport()->height() - 4));
        ASSERT_TRUE(runUntil([&] { return !shot.isNull(); }));
        ASSERT_EQ(shot.size(), plain.size());
        QDir directory(QDir::current().filePath(QStringLiteral("screenshots")));
        directory.mkpath(QStringLiteral("."));
        shot.save(directory.filePath(QStringLiteral("export-menu-%1.png").arg(word)));
        // The bounding box of the pixels that differ between the two grabs is taken to be the
        // drawn box.
        const QRect box = test::changedPixels(shot, plain);
        ASSERT_FALSE(box.isEmpty()) << "no box drawn";
        // It must lie inside the item's own geometry.
        EXPECT_TRUE(item.contains(box));
        EXPECT_GE(test::edgeContrast(shot, box), 3.0);
        dialog->reject();
        // Waits for the dialog to hide before the view goes, so the next appearance finds a new
        // one.
        ASSERT_TRUE(runUntil([&] { return visibleFileDialog() == nullptr; }));
        view.reset();
    }
    QApplication::setPalette(earlier);
}

// An emoji in a title or a line is drawn from the colour emoji face: the strong yellow of its face shows in
// the session list and in the lines, where a missing-glyph box would be drawn in the text colour.
TEST_F(SubtitleHistoryViewTest, EmojiInTitlesAndLinesAreDrawnInColour)
{
    // A single code point outside the Basic Multilingual Plane.
    const QString emoji = QStringLiteral("\U0001F600");
    openLibrary();
    library->begin(QStringLiteral("英语"), QStringLiteral("中文"), historyStart);
    library->accept(QStringLiteral("1"), QStringLiteral("今天很开心 ") + emoji, true, historyStart + 1);
    // The live session is renamed so its list row shows the emoji too.
    library->rename(library->activeID().value(), QStringLiteral("周会 ") + emoji);
    openView();
    // Polled until the list and the lines both have their one row.
    ASSERT_TRUE(runUntil([this] { return view->sessionList()->rowCount() == 1 && view->lineList()->rowCount() == 1; }));
    runFor(100);
    const QRect frame(view->mapToGlobal(QPoint(0, 0)), view->size());
    const ScreenGrab grab(frame, view->grab().toImage());
    // Strong yellow: red over 200, green over 150, blue under 100.
    const auto emojiYellow = [](QColor colour) { return colour.red() > 200 && colour.green() > 150 && colour.blue() < 100; };
    const QPoint list = view->sessionListView()->viewport()->mapToGlobal(QPoint(0, 0));
    const QPoint lines = view->lineListView()->viewport()->mapToGlobal(QPoint(0, 0));
    EXPECT_GT(grab.count(QRect(list, view->sessionListView()->viewport()->size()), emojiYellow), 20) << "the title's emoji";
    EXPECT_GT(grab.count(QRect(lines, view->lineListView()->viewport()->size()), emojiYellow), 20) << "the line's emoji";
    // Saved only on failure.
    if (HasFailure())
        grab.save(QStringLiteral("SubtitleHistoryView-emoji"));
}

// A session's start time reads in Chinese in local time, whatever locale the process runs in (LANG unset
// gives the C locale, which Qt writes as "2 Oct 2026 17:00").
TEST(SubtitleHistorySessionListTest, StartTimesAreWrittenInChineseWhateverTheLocale)
{
    // The default locale is kept and restored afterwards.
    const QLocale before;
    struct Case {
        QDateTime local;
        const char* expected;
    };
    // Built in local time. The 9:05:59 case shows seconds are dropped, not rounded, and that month
    // and day carry no leading zero while the hour does.
    const std::vector<Case> cases = {
        { QDateTime(QDate(2026, 10, 2), QTime(17, 0)), "2026年10月2日 17:00" },
        { QDateTime(QDate(2027, 1, 5), QTime(9, 5, 59)), "2027年1月5日 09:05" },
        { QDateTime(QDate(2026, 12, 31), QTime(23, 59)), "2026年12月31日 23:59" },
    };
    // Three default locales; each must give the same Chinese text.
    for (const QLocale& locale : { QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::German) }) {
        QLocale::setDefault(locale);
        for (const Case& c : cases) {
            // Seconds since the epoch as a double, the form startedAt takes.
            const double startedAt = static_cast<double>(c.local.toMSecsSinceEpoch()) / 1000.0;
            EXPECT_EQ(SubtitleHistorySessionList::startedAtText(startedAt), QString::fromUtf8(c.expected))
                << locale.name().toStdString();
        }
    }
    // Restored so later tests keep the locale they started with.
    QLocale::setDefault(before);
}

} // namespace
} // namespace sonvela::test
