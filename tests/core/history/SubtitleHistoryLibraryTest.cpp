/*
 * Exercises the history library end to end over a real folder: asynchronous loading on owner
 * switch, live sessions whose lines are listed at once but saved after a delay, finishing and
 * interrupting, renaming, deleting, failed saves that keep their text and are retried, saving at
 * termination, and a one-time report on standard error. LibraryFixture gives the library a clock
 * the test sets by hand, BlockedOwnerFixture puts a plain file where a folder must go so that
 * saves fail, and SaveCounter counts completed saves through inotify. The library's asynchronous
 * work is driven with runUntil, runFor and QCoro::waitFor. A separate archive on the same root
 * reads back only what actually reached the disk.
 */
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleSessionFile.h"
#include "support/core/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <cstdio>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace sonvela;
using namespace sonvela::test;
using Outcome = SavedSubtitleSession::Outcome;

namespace {

// Used as the start time of sessions. The fixture clock starts 100 s earlier, so the two values
// can be told apart in end times.
constexpr double kT0 = 1790960400.0;
const QString kOwnerA = QString(64, u'a');
const QString kOwnerB = QString(64, u'b');
// The message the library shows while any save is failing. Tests poll for it because failures are
// reported asynchronously.
const QString kSaveFailed = QStringLiteral("字幕暂未保存到磁盘，可先导出；请检查磁盘或文件权限。");

// A library on a fresh archive root, with a wall clock the test moves.
struct LibraryFixture {
    QTemporaryDir scratch;
    // Only a path: the folder is created by the first save, and some tests rely on it never
    // appearing.
    QString root = scratch.filePath(QStringLiteral("SubtitleHistory"));
    double clock = kT0 - 100;
    // Declared after root and clock because members are initialised in order, and the library is
    // built from both.
    SubtitleHistoryLibrary library { root, options() };
    SubtitleSessionArchive reader { root };

    // The clock lambda captures `this`, so the library reads whatever value the test last assigned
    // to clock. A copied or moved fixture would leave the lambda pointing at the old object.
    SubtitleHistoryLibrary::Options options()
    {
        SubtitleHistoryLibrary::Options result;
        result.now = [this] { return clock; };
        return result;
    }

    QString fileOf(const QUuid& id, const QString& owner = kOwnerA) const
    {
        // Rebuilds the archive's layout, root/owner/file, so tests can check file existence
        // directly.
        return root + u'/' + owner + u'/' + SubtitleSessionFile::fileName(id);
    }
};

double wallClock()
{
    // Seconds since the epoch with a millisecond fraction, the same unit the library uses for
    // times.
    return static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

bool switchAndWait(SubtitleHistoryLibrary& library, const std::optional<QString>& owner)
{
    library.switchOwner(owner);
    // Returns false if loading did not finish within runUntil's limit; callers wrap it in
    // ASSERT_TRUE.
    return runUntil([&] { return !library.loading(); });
}

void flush(SubtitleHistoryLibrary& library)
{
    // Blocks until every save queued in the library has been attempted.
    QCoro::waitFor(library.flush());
}

bool deleteNow(SubtitleHistoryLibrary& library, const QUuid& id)
{
    return QCoro::waitFor(library.deleteSession(id));
}

std::optional<SavedSubtitleSession> readFromDisk(SubtitleSessionArchive& reader, const QUuid& id,
    const QString& owner = kOwnerA)
{
    // Goes through the separate archive, so it sees the disk and never the library's memory.
    // Returns nullopt when no loaded session has the id.
    for (const SavedSubtitleSession& session : reader.load(owner).sessions) {
        if (session.id == id)
            return session;
    }
    return std::nullopt;
}

// Begins a live session at `at` with one final line a second later; returns its id.
QUuid beginWithLine(SubtitleHistoryLibrary& library, double at, const QString& text)
{
    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), at);
    // A null UUID comes back when the library recorded nothing, for example when no owner is set.
    const QUuid id = library.activeID().value_or(QUuid());
    library.accept(QStringLiteral("a"), text, true, at + 1);
    return id;
}

// A plain file where the archive must make a folder: every save under it fails until it is removed.
void placeBlocker(const QString& path)
{
    // Opening for writing creates the plain file that later blocks the folder.
    QFile blocker(path);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("not-a-directory");
}

// A library on owner A whose folder is blocked, with a live session of one line.
struct BlockedOwnerFixture {
    QTemporaryDir scratch;
    QString root = scratch.filePath(QStringLiteral("history"));
    QString blockedOwner = root + u'/' + kOwnerA;
    std::unique_ptr<SubtitleHistoryLibrary> library;
    std::unique_ptr<SubtitleSessionArchive> reader;
    QUuid id;

    // The order matters: the blocker must exist before the library is built and switched to owner
    // A, so that both the load of A and every save for A fail. Callers wrap this in
    // ASSERT_NO_FATAL_FAILURE because ASSERT only leaves this function.
    void start(const QString& text)
    {
        ASSERT_TRUE(QDir().mkpath(root));
        placeBlocker(blockedOwner);
        library = std::make_unique<SubtitleHistoryLibrary>(root);
        reader = std::make_unique<SubtitleSessionArchive>(root);
        library->switchOwner(kOwnerA);
        ASSERT_TRUE(runUntil([&] { return !library->loading(); }));
        id = beginWithLine(*library, kT0, text);
    }
};

// Counts completed saves of files in one folder: each atomic save renames a new file into place.
class SaveCounter {
public:
    // The folder is created first so the watch can be added before the library makes it. A
    // moved-to event fires when a file is renamed into the folder.
    explicit SaveCounter(const QString& folder)
    {
        QDir().mkpath(folder);
        // Non-blocking, so read() returns at once when no events are waiting instead of stalling
        // the test.
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO);
    }
    ~SaveCounter() { ::close(m_fd); }

    // Drains every pending event and adds the .json ones to a running total. The total is
    // cumulative: the value in a second call includes the saves counted by the first.
    int count()
    {
        // Aligned so that the bytes can be read as inotify_event records.
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t size = ::read(m_fd, buffer, sizeof buffer);
            // A non-blocking read with nothing pending returns -1, which ends the drain.
            if (size <= 0)
                return m_count;
            for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + offset);
                // Only names ending in .json count, so renames of files with other names are
                // ignored.
                if (event->len > 0 && QByteArray(event->name).endsWith(".json"))
                    ++m_count;
                // Each record is a fixed header followed by `len` bytes of padded name.
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd = -1;
    int m_count = 0;
};

} // namespace

TEST(SubtitleHistoryLibraryTest, WithoutFolderOrOwnerNothingIsRecorded)
{
    // No folder: the library works from memory only and has nothing to load.
    SubtitleHistoryLibrary memoryOnly(std::nullopt);
    memoryOnly.switchOwner(QStringLiteral("local"));
    EXPECT_FALSE(memoryOnly.loading());
    memoryOnly.begin(QStringLiteral("英语"), QStringLiteral("中文"), kT0);
    EXPECT_EQ(memoryOnly.activeID(), std::nullopt);
    memoryOnly.accept(QStringLiteral("a"), QStringLiteral("text"), true, kT0 + 1);
    EXPECT_TRUE(memoryOnly.sessions().isEmpty());
    EXPECT_FALSE(deleteNow(memoryOnly, QUuid::createUuid()));

    // A folder but no owner switched in: begin records nothing, and the root folder is never
    // created.
    LibraryFixture fixture;
    fixture.library.begin(QStringLiteral("英语"), QStringLiteral("中文"), kT0);
    EXPECT_EQ(fixture.library.activeID(), std::nullopt);
    fixture.library.accept(QStringLiteral("a"), QStringLiteral("text"), true, kT0 + 1);
    fixture.library.finish(Outcome::finished, kT0 + 2);
    flush(fixture.library);
    EXPECT_TRUE(fixture.library.sessions().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fixture.root));
}

TEST(SubtitleHistoryLibraryTest, LiveSessionIsListedAtOnceAndSavedOnceAfterTheDelay)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    // Started after loading finishes, so it counts only saves made by this test.
    SaveCounter saves(fixture.root + u'/' + kOwnerA);

    library.begin(QStringLiteral("自动识别"), QStringLiteral("中文"), kT0);
    const std::optional<QUuid> id = library.activeID();
    ASSERT_TRUE(id);
    const std::optional<SavedSubtitleSession> live = library.session(id);
    ASSERT_TRUE(live);
    // The default title is formatted from the start time in local time.
    EXPECT_EQ(live->title, QDateTime::fromSecsSinceEpoch(qint64(kT0)).toString(QStringLiteral("MM月dd日 HH:mm")));
    // A live session without lines is not listed yet.
    EXPECT_TRUE(library.sessions().isEmpty());

    fixture.clock = kT0;
    QSignalSpy published(&library, &SubtitleHistoryLibrary::sessionsChanged);
    // Ten lines in a burst: the first is listed at once, the rest wait for the delayed save.
    for (int index = 0; index < 10; ++index)
        library.accept(QStringLiteral("c:%1").arg(index), QStringLiteral("line %1").arg(index), index % 2 == 0, kT0 + index * 0.03);
    // Exactly one publish for ten lines: the first line lists the session, and the later nine do
    // not publish on their own.
    EXPECT_EQ(published.count(), 1);
    ASSERT_EQ(library.sessions().size(), 1);
    EXPECT_EQ(library.sessions()[0].entries.size(), 1);
    EXPECT_FALSE(QFileInfo::exists(fixture.fileOf(*id)));

    // The delayed save must arrive within 3 s.
    ASSERT_TRUE(runUntil([&] { return QFileInfo::exists(fixture.fileOf(*id)); }, 3000));
    EXPECT_EQ(library.sessions()[0].entries.size(), 10);
    flush(library);
    // All ten lines went out in a single atomic save.
    EXPECT_EQ(saves.count(), 1);
    const std::optional<SavedSubtitleSession> saved = readFromDisk(fixture.reader, *id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->entries.size(), 10);
    EXPECT_EQ(saved->outcome, Outcome::interrupted); // still "recording" in the file

    // Lines that change nothing neither publish nor save.
    published.clear();
    // None of these three changes the session: c:0 repeats its final text, c:0 gets a draft after
    // it was already final, and c:11 carries only blanks.
    library.accept(QStringLiteral("c:0"), QStringLiteral("line 0"), true, kT0 + 5);
    library.accept(QStringLiteral("c:0"), QStringLiteral("line"), false, kT0 + 5);
    library.accept(QStringLiteral("c:11"), QStringLiteral(" \n "), true, kT0 + 5);
    // Gives any delayed save time to run before counting.
    runFor(800);
    flush(library);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(saves.count(), 1);

    // Finishing writes at once with the outcome and end time.
    library.finish(Outcome::finished, kT0 + 10);
    EXPECT_EQ(library.activeID(), std::nullopt);
    flush(library);
    // The finish adds exactly one more save.
    EXPECT_EQ(saves.count(), 2);
    const std::optional<SavedSubtitleSession> finished = readFromDisk(fixture.reader, *id);
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->outcome, Outcome::finished);
    EXPECT_EQ(finished->endedAt, kT0 + 10);
    // What the library holds in memory and what is on disk are equal.
    EXPECT_EQ(*finished, *library.session(id));
}

TEST(SubtitleHistoryLibraryTest, SessionsWithoutLinesLeaveNothingAndBeginInterruptsTheLiveOne)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));

    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), kT0);
    const QUuid empty = *library.activeID();
    // A session that never got a line disappears when it is finished.
    library.finish(Outcome::finished, kT0 + 1);
    EXPECT_EQ(library.session(empty), std::nullopt);

    const QUuid first = beginWithLine(library, kT0 + 10, QStringLiteral("one"));
    // The interrupted session's end time comes from the clock (kT0 + 15), not from the new
    // session's start time (kT0 + 20), as the check below shows.
    fixture.clock = kT0 + 15;
    library.begin(QStringLiteral("日语"), QStringLiteral("中文"), kT0 + 20);
    const QUuid second = *library.activeID();
    EXPECT_NE(first, second);
    library.begin(QStringLiteral("日语"), QStringLiteral("中文"), kT0 + 30); // second had no lines: gone
    EXPECT_EQ(library.session(second), std::nullopt);
    flush(library);

    const std::optional<SavedSubtitleSession> interrupted = readFromDisk(fixture.reader, first);
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(interrupted->outcome, Outcome::interrupted);
    EXPECT_EQ(interrupted->endedAt, kT0 + 15);
    const SubtitleSessionArchive::LoadResult onDisk = fixture.reader.load(kOwnerA);
    EXPECT_EQ(onDisk.sessions.size(), 1);
    // Hidden files are included, so no temporary file may be left beside the one session file.
    EXPECT_EQ(QDir(fixture.root + u'/' + kOwnerA).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(SubtitleHistoryLibraryTest, OwnerSwitchInterruptsTheLiveSessionAndOnlyTheLastReadApplies)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    const QUuid earlier = beginWithLine(library, kT0, QStringLiteral("earlier"));
    library.finish(Outcome::finished, kT0 + 2);
    const QUuid live = beginWithLine(library, kT0 + 10, QStringLiteral("live"));

    // The same key changes nothing, not even the live session.
    library.switchOwner(kOwnerA);
    EXPECT_EQ(library.activeID(), live);
    EXPECT_FALSE(library.loading());

    fixture.clock = kT0 + 20;
    // Switching to another owner ends A's live session at the clock time, clears the list at once,
    // and starts loading B.
    library.switchOwner(kOwnerB);
    EXPECT_EQ(library.activeID(), std::nullopt);
    EXPECT_TRUE(library.sessions().isEmpty());
    EXPECT_TRUE(library.loading());
    ASSERT_TRUE(runUntil([&] { return !library.loading(); }));
    EXPECT_TRUE(library.sessions().isEmpty());
    const std::optional<SavedSubtitleSession> written = readFromDisk(fixture.reader, live);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->outcome, Outcome::interrupted);
    EXPECT_EQ(written->endedAt, kT0 + 20);
    // Loading an owner that has no folder does not create one.
    EXPECT_FALSE(QFileInfo::exists(fixture.root + u'/' + kOwnerB));

    // A to B and back to A at once: B's read is dropped, A's sessions appear once.
    QSignalSpy published(&library, &SubtitleHistoryLibrary::sessionsChanged);
    library.switchOwner(kOwnerA);
    library.switchOwner(kOwnerB);
    library.switchOwner(kOwnerA);
    ASSERT_TRUE(runUntil([&] { return !library.loading(); }));
    runFor(50);
    ASSERT_EQ(library.sessions().size(), 2);
    // Newest first: the live session started at kT0 + 10, the earlier one at kT0.
    EXPECT_EQ(library.sessions()[0].id, live);
    EXPECT_EQ(library.sessions()[1].id, earlier);
    EXPECT_EQ(published.count(), 4); // three switches that empty the list, one read applied

    // No owner at all: nothing to load, so loading is false at once.
    library.switchOwner(std::nullopt);
    EXPECT_FALSE(library.loading());
    EXPECT_TRUE(library.sessions().isEmpty());
    EXPECT_EQ(library.owner(), std::nullopt);
}

TEST(SubtitleHistoryLibraryTest, UnreadableFilesAreReportedAndReadableSessionsListed)
{
    LibraryFixture fixture;
    SavedSubtitleSession kept(QUuid::createUuid(), QStringLiteral("t"), kT0, QStringLiteral("英语"), QStringLiteral("中文"));
    kept.accept(QStringLiteral("a"), QStringLiteral("kept"), true, kT0 + 1);
    kept.finish(Outcome::finished, kT0 + 2);
    // Written by a separate archive before the library loads the owner.
    fixture.reader.save(kept, kOwnerA);
    for (int index = 0; index < 2; ++index) {
        // UUID names with broken content, so they are counted as unreadable and not passed over.
        QFile corrupt(fixture.fileOf(QUuid::createUuid()));
        ASSERT_TRUE(corrupt.open(QIODevice::WriteOnly));
        corrupt.write("broken-json");
    }
    ASSERT_TRUE(switchAndWait(fixture.library, kOwnerA));
    EXPECT_EQ(fixture.library.message(), QStringLiteral("有 2 份记录暂时无法读取，原文件已保留。"));
    ASSERT_EQ(fixture.library.sessions().size(), 1);
    EXPECT_EQ(fixture.library.sessions()[0], kept);
    // Unreadable files are left where they are, not deleted.
    EXPECT_EQ(QDir(fixture.root + u'/' + kOwnerA).entryList(QDir::Files).size(), 3);

    // A read that fails as a whole: the owner folder is a link.
    QTemporaryDir other;
    // An owner folder that is a link makes the whole read fail, as opposed to single unreadable
    // files.
    ASSERT_TRUE(QFile::link(other.path(), fixture.root + u'/' + kOwnerB));
    ASSERT_TRUE(switchAndWait(fixture.library, kOwnerB));
    EXPECT_EQ(fixture.library.message(), QStringLiteral("无法读取本机字幕记录，请检查磁盘或文件权限。"));
    EXPECT_TRUE(fixture.library.sessions().isEmpty());
}

TEST(SubtitleHistoryLibraryTest, RenameTrimsLimitsAndPersists)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    const QUuid id = beginWithLine(library, kT0, QStringLiteral("line"));
    // Renaming must not change updatedAt; this is checked after all the cases.
    const double updatedAt = library.session(id)->updatedAt;

    // Each "e" + combining acute is one character as the user sees it, two UTF-16 units.
    const QString accented = QStringLiteral("e\u0301");
    // Cases in order: surrounding blanks are trimmed; an all-blank title leaves the previous
    // title; titles are cut to 100 characters as the user sees them, so an accented letter or a
    // joined family emoji counts once, not per UTF-16 unit.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("  技术分享 \n"), QStringLiteral("技术分享") },
        { QStringLiteral(" \n\t "), QStringLiteral("技术分享") },
        { QString(150, u'字'), QString(100, u'字') },
        { accented.repeated(150), accented.repeated(100) },
        { QStringLiteral("👨‍👩‍👧").repeated(101), QStringLiteral("👨‍👩‍👧").repeated(100) },
    };
    for (const auto& [title, expected] : cases) {
        library.rename(id, title); // the live session may be renamed
        EXPECT_EQ(library.session(id)->title, expected);
    }
    EXPECT_EQ(library.session(id)->updatedAt, updatedAt);
    // A rename for an unknown id does nothing and must not fail.
    library.rename(QUuid::createUuid(), QStringLiteral("nobody"));
    flush(library);
    EXPECT_EQ(readFromDisk(fixture.reader, id)->title, QStringLiteral("👨‍👩‍👧").repeated(100));
    EXPECT_EQ(library.sessions()[0].title, QStringLiteral("👨‍👩‍👧").repeated(100));
}

TEST(SubtitleHistoryLibraryTest, DeleteRefusesTheLiveSessionAndARepeatAndNeverResurrects)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    const QUuid id = beginWithLine(library, kT0, QStringLiteral("line"));
    // The live session cannot be deleted.
    EXPECT_FALSE(deleteNow(library, id));
    EXPECT_TRUE(library.session(id));
    library.finish(Outcome::finished, kT0 + 2);

    // A rename just before: its save goes first and cannot land after the removal.
    library.rename(id, QStringLiteral("renamed"));
    // Started but not awaited, so the next calls happen while this delete is pending.
    QCoro::Task<bool> first = library.deleteSession(id);
    // A second delete of the same id while the first is pending returns false.
    EXPECT_FALSE(QCoro::waitFor(library.deleteSession(id)));
    // A rename during the delete must not bring the file back, as the checks after the flush show.
    library.rename(id, QStringLiteral("while deleting"));
    EXPECT_TRUE(QCoro::waitFor(first));
    EXPECT_EQ(library.session(id), std::nullopt);
    EXPECT_TRUE(library.sessions().isEmpty());
    flush(library);
    EXPECT_FALSE(QFileInfo::exists(fixture.fileOf(id)));
    EXPECT_TRUE(fixture.reader.load(kOwnerA).sessions.isEmpty());
}

TEST(SubtitleHistoryLibraryTest, FailedSavesKeepTheTextAndAreWrittenOnceTheDiskRecovers)
{
    QTemporaryDir scratch;
    const QString blocked = scratch.filePath(QStringLiteral("blocked"));
    // The plain file sits where the root folder must go, so every save fails.
    placeBlocker(blocked);
    SubtitleHistoryLibrary library(blocked);
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    // The load of a missing owner folder does not count as a read failure, so no message is shown.
    EXPECT_EQ(library.message(), std::nullopt);
    const double now = wallClock();
    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), now);
    const QUuid id = *library.activeID();
    library.accept(QStringLiteral("fixture"), QStringLiteral("磁盘不可写仍可导出的字幕"), true, now + 1);
    flush(library);
    ASSERT_TRUE(runUntil([&] { return library.message() == kSaveFailed; }));
    ASSERT_EQ(library.sessions().size(), 1);
    // The failed save's text is still held in memory, so it can be exported.
    EXPECT_EQ(library.session(id)->entries.size(), 1);

    ASSERT_TRUE(QFile::remove(blocked));
    // Flushing after the blocker is gone retries the kept save, and this time it succeeds.
    flush(library);
    SubtitleSessionArchive recovered(blocked);
    EXPECT_EQ(recovered.load(kOwnerA).sessions.size(), 1);
    // The message clears once nothing is left unsaved.
    ASSERT_TRUE(runUntil([&] { return library.message() == std::nullopt; }));
}

TEST(SubtitleHistoryLibraryTest, SessionOfAnEarlierOwnerWhoseSaveFailsIsKeptAndRetried)
{
    BlockedOwnerFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.start(QStringLiteral("kept across the switch")));
    SubtitleHistoryLibrary& library = *fixture.library;
    const QUuid id = fixture.id;
    // The load of A already failed in start(), so the read-failure message is showing.
    EXPECT_EQ(library.message(), QStringLiteral("无法读取本机字幕记录，请检查磁盘或文件权限。"));

    // The switch hands A's session over and its save fails: it is kept and the user is told.
    ASSERT_TRUE(switchAndWait(library, kOwnerB));
    ASSERT_TRUE(runUntil([&] { return library.message() == kSaveFailed; }));
    EXPECT_TRUE(library.sessions().isEmpty());

    // Retried with the next hand-over: still failing, still kept.
    flush(library);
    runFor(20);
    EXPECT_EQ(library.message(), kSaveFailed);

    // Back on A, the kept session is listed and pending; once the disk recovers it is written.
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    ASSERT_EQ(library.sessions().size(), 1);
    EXPECT_EQ(library.sessions()[0].id, id);
    EXPECT_EQ(library.sessions()[0].outcome, Outcome::interrupted);
    // Only after the session is listed again does the folder become writable.
    ASSERT_TRUE(QFile::remove(fixture.blockedOwner));
    flush(library);
    const std::optional<SavedSubtitleSession> written = readFromDisk(*fixture.reader, id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->entries[0].text, QStringLiteral("kept across the switch"));
    // The read of A failed after the kept session came back; that message stays.
    runFor(20);
    EXPECT_EQ(library.message(), QStringLiteral("无法读取本机字幕记录，请检查磁盘或文件权限。"));
}

TEST(SubtitleHistoryLibraryTest, KeptSessionOfAnotherOwnerIsWrittenWhileThatOwnerIsNotCurrent)
{
    BlockedOwnerFixture fixture;
    ASSERT_NO_FATAL_FAILURE(fixture.start(QStringLiteral("text")));
    SubtitleHistoryLibrary& library = *fixture.library;
    SubtitleSessionArchive& reader = *fixture.reader;
    const QUuid id = fixture.id;
    // "local" is the other owner key the archive accepts besides a digest.
    ASSERT_TRUE(switchAndWait(library, QStringLiteral("local")));
    ASSERT_TRUE(runUntil([&] { return library.message() == kSaveFailed; }));

    ASSERT_TRUE(QFile::remove(fixture.blockedOwner));
    // Written at the next hand-over, for its own owner, and nothing lands in the current owner's folder.
    library.prepareForTermination();
    EXPECT_TRUE(readFromDisk(reader, id));
    // The current owner's folder must stay empty.
    EXPECT_TRUE(reader.load(QStringLiteral("local")).sessions.isEmpty());
    // With nothing left unsaved, the save-failure message goes.
    EXPECT_TRUE(runUntil([&] { return library.message() == std::nullopt; }));
}

TEST(SubtitleHistoryLibraryTest, TerminationWritesTheLiveSessionAndRequeuedSaves)
{
    LibraryFixture fixture;
    SubtitleHistoryLibrary& library = fixture.library;
    ASSERT_TRUE(switchAndWait(library, kOwnerA));
    const QUuid id = beginWithLine(library, kT0, QStringLiteral("live"));
    fixture.clock = kT0 + 42;
    // Must write synchronously, as the comment below says: readFromDisk follows with no event-loop
    // turn.
    library.prepareForTermination();
    // Written before the call returns, with no event-loop turn in between.
    const std::optional<SavedSubtitleSession> written = readFromDisk(fixture.reader, id);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->outcome, Outcome::interrupted);
    // The end time is the clock at termination, kT0 + 42.
    EXPECT_EQ(written->endedAt, kT0 + 42);

    // A save put back after a failure, with no live session, goes out at exit too.
    QTemporaryDir scratch;
    const QString blocked = scratch.filePath(QStringLiteral("blocked"));
    placeBlocker(blocked);
    SubtitleHistoryLibrary failing(blocked);
    ASSERT_TRUE(switchAndWait(failing, kOwnerA));
    const QUuid failed = beginWithLine(failing, kT0, QStringLiteral("text"));
    // The finish queues a save that fails, and the failure puts the save back.
    failing.finish(Outcome::finished, kT0 + 2);
    ASSERT_TRUE(runUntil([&] { return failing.message() == kSaveFailed; }));
    ASSERT_TRUE(QFile::remove(blocked));
    failing.prepareForTermination();
    SubtitleSessionArchive recovered(blocked);
    const std::optional<SavedSubtitleSession> late = readFromDisk(recovered, failed);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->outcome, Outcome::finished);
}

TEST(SubtitleHistoryLibraryTest, TheFirstStoreFailurePrintsItsPathAndErrnoOnce)
{
    QTemporaryDir scratch;
    const QString blocked = scratch.filePath(QStringLiteral("blocked"));
    placeBlocker(blocked);
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    // Flushed before the redirect, so no earlier output lands in the captured file.
    std::fflush(stderr);
    // Keeps a copy of the real standard error so it can be put back after the block.
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(captured.handle(), STDERR_FILENO);
    {
        // The block ends the library's lifetime before standard error is restored, so anything
        // printed during destruction is captured too.
        SubtitleHistoryLibrary library(blocked);
        ASSERT_TRUE(switchAndWait(library, kOwnerA));
        const double now = wallClock();
        // Two separate sessions, each of whose saves fails.
        for (int session = 0; session < 2; ++session) {
            library.begin(QStringLiteral("英语"), QStringLiteral("中文"), now + session * 10);
            library.accept(QStringLiteral("fixture"), QStringLiteral("一句"), true, now + session * 10 + 1);
            flush(library);
            ASSERT_TRUE(runUntil([&] { return library.message() == kSaveFailed; }));
        }
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    QFile reader(captured.fileName());
    ASSERT_TRUE(reader.open(QIODevice::ReadOnly));
    const QByteArray text = reader.readAll();
    // Exactly one line despite two failures, so the report is printed only once.
    EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    EXPECT_TRUE(text.startsWith("Sonvela subtitle history: ")) << text.toStdString();
    EXPECT_TRUE(text.contains(QFile::encodeName(blocked))) << text.toStdString();
    EXPECT_TRUE(text.contains("(errno ")) << text.toStdString();
}
