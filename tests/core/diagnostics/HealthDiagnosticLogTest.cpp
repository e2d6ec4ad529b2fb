/*
 * Exercises the on-disk health log: HealthLogWriter::write appends one line to a dated, numbered
 * segment file inside a folder, and HealthDiagnosticLog queues recorded samples and flushes them
 * through that writer. The fixture gives each test a temporary home whose Sonvela/Diagnostics path
 * does not exist until a write or makeFolder creates it, and several tests point folder at other
 * scratch directories instead. Helpers build lines of an exact byte length, plant files of a given
 * size and list a folder with sizes, so a whole directory state can be compared in one
 * expectation. The tests cover segment choice, retention and pruning, refusal of links and foreign
 * owners, limit checks, a full disk, the queue bound and one-time failure reporting.
 */
#include "core/diagnostics/DiagnosticsQueue.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/diagnostics/HealthLogWriter.h"

#include "DiagnosticsTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QMap>
#include <QTemporaryDir>

#include <chrono>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

using namespace sonvela;
using namespace std::chrono;
using Log = HealthDiagnosticLog;
using Result = HealthLogWriter::Result;

namespace {

// The validation's small limits.
const Log::Limits kSmall { 2400, 4800, 7 };
// 2025-12-14, the "today" of these tests.
const sys_days kToday = sys_days { year { 2025 } / 12 / 14 };

// Noon of the day by default, well away from either midnight; a zero `within` gives the first
// instant of the day.
system_clock::time_point at(sys_days day, nanoseconds within = hours(12))
{
    return day + within;
}

// Asks the writer itself for a day's segment file name, so every expectation uses exactly the
// names the writer produces.
QString name(sys_days day, int segment)
{
    return HealthLogWriter::fileName(HealthLogWriter::dayText(at(day)), segment);
}

// A line of exactly `length` bytes, the last one a line feed.
QByteArray line(int length)
{
    // line(600) is 599 bytes of 'x' followed by a line feed, 600 bytes in all.
    return QByteArray(length - 1, 'x') + '\n';
}

// Creates or truncates the file and fills it with 'o'; true only if it opened and every byte was
// written, so planting over an existing segment resets its size.
bool makeFile(const QString& path, qsizetype size)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QByteArray(size, 'o')) == size;
}

// Every entry of the folder with its size.
QMap<QString, qint64> entries(const QString& folder)
{
    QMap<QString, qint64> found;
    // Hidden and System bring in dot files and entries that are not regular files, so anything the
    // writer leaves behind shows up; a symbolic link is listed as -1, so it cannot pass for a file
    // of its target's size.
    const QFileInfoList infos = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System
        | QDir::NoDotAndDotDot);
    for (const QFileInfo& info : infos)
        found.insert(info.fileName(), info.isSymLink() ? -1 : info.size());
    return found;
}

// A default sample marked as a periodic sample, used as filler wherever only the number of rows
// matters.
Log::Sample idleSample()
{
    Log::Sample sample;
    sample.event = Log::Event::sample;
    return sample;
}

// One-shot gate: open() fulfils the promise at most once, because a second set_value would throw,
// and the destructor opens it so a task waiting on it is released even if the test returns early.
struct Latch {
    std::promise<void> promise;
    // Initialised after promise because it is declared after it; shared so that a copy can be
    // captured by a task running on another thread.
    std::shared_future<void> future = promise.get_future().share();
    bool opened = false;

    void open()
    {
        if (!opened) {
            opened = true;
            promise.set_value();
        }
    }
    ~Latch() { open(); }
};

mode_t modeOf(const QString& path)
{
    // Zeroed so a failed lstat reads as mode 0; lstat describes a link itself rather than its
    // target, and the mask keeps only the permission and special bits.
    struct stat status {};
    ::lstat(QFile::encodeName(path).constData(), &status);
    return status.st_mode & 07777;
}

class HealthLogStore : public ::testing::Test {
protected:
    QTemporaryDir home;
    // Not created here: the writer has to build both Sonvela and Diagnostics unless a test calls
    // makeFolder.
    QString folder = home.path() + QStringLiteral("/Sonvela/Diagnostics");

    Result write(int length, system_clock::time_point date, Log::Limits limits = kSmall)
    {
        // The line always ends in a line feed, and kSmall applies unless a test passes other
        // limits.
        return HealthLogWriter::write(folder, limits, line(length), date);
    }
    QString path(const QString& fileName) const { return folder + QLatin1Char('/') + fileName; }
    // A failed ASSERT inside this void helper returns only from the helper, not from the test.
    void makeFolder() { ASSERT_TRUE(QDir().mkpath(folder)); }
};

TEST_F(HealthLogStore, FillsEachSegmentToTheByteAndKeepsTheTotalUnderItsLimit)
{
    // With kSmall, 600-byte rows fill a 2400-byte segment in exactly four rows, so row r lands in
    // segment (r - 1) / 4: rows 1–4 in 0 and rows 17–20 in 4. Whenever a third segment starts, the
    // oldest one has to go to keep the total at most 4800.
    for (int row = 1; row <= 20; ++row) {
        ASSERT_EQ(write(600, at(kToday)), Result::written) << row;
        const QMap<QString, qint64> files = entries(folder);
        qint64 total = 0;
        for (qint64 size : files) {
            EXPECT_LE(size, kSmall.fileBytes);
            total += size;
        }
        EXPECT_LE(total, kSmall.totalBytes) << row;
        // The segment just written is always there.
        EXPECT_TRUE(files.contains(name(kToday, (row - 1) / 4))) << row;
    }
    // After row 20 only segments 3 and 4 remain, each filled to the byte.
    const QMap<QString, qint64> expected { { name(kToday, 3), 2400 }, { name(kToday, 4), 2400 } };
    EXPECT_EQ(entries(folder), expected);
    // Both folders the writer created are private to the user, and the segment is readable and
    // writable by the user alone.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(home.path() + QStringLiteral("/Sonvela")), 0700u);
    EXPECT_EQ(modeOf(path(name(kToday, 4))), 0600u);
}

TEST_F(HealthLogStore, ChoosesTheSegmentByTodaysHighestNumber)
{
    const sys_days yesterday = kToday - days(1);
    // Each case plants files, writes one row and expects the target to grow by that row and
    // nothing else to change. 2300 + 100 fills segment 0 exactly, while 2301 + 100 moves to
    // segment 1. The highest number, 7, is used even past a gap, and a full 7 leads to 8, not to a
    // refilled gap. At midnight yesterday's segment 5 does not count, but one nanosecond earlier
    // the row still joins it.
    const struct {
        const char* what;
        QList<std::pair<QString, qint64>> existing;
        system_clock::time_point date;
        int length;
        QString target;
    } cases[] = {
        { "exact fill", { { name(kToday, 0), 2300 } }, at(kToday), 100, name(kToday, 0) },
        { "one byte over", { { name(kToday, 0), 2301 } }, at(kToday), 100, name(kToday, 1) },
        { "gap kept", { { name(kToday, 0), 10 }, { name(kToday, 7), 10 } }, at(kToday), 100, name(kToday, 7) },
        { "gap not refilled", { { name(kToday, 0), 10 }, { name(kToday, 7), 2400 } }, at(kToday), 100,
            name(kToday, 8) },
        { "first row after midnight", { { name(yesterday, 5), 10 } }, at(kToday, {}), 100, name(kToday, 0) },
        { "last row before midnight", { { name(yesterday, 5), 10 } },
            at(yesterday, hours(24) - nanoseconds(1)), 100, name(yesterday, 5) },
    };
    for (const auto& test : cases) {
        // A fresh scratch folder per case; reassigning folder redirects path() and write() to it.
        QTemporaryDir scratch;
        folder = scratch.path();
        for (const auto& [file, size] : test.existing)
            ASSERT_TRUE(makeFile(path(file), size));
        QMap<QString, qint64> expected = entries(folder);
        // operator[] inserts a missing target at 0, so a newly started segment is expected to hold
        // exactly the row.
        expected[test.target] += test.length;
        EXPECT_EQ(write(test.length, test.date), Result::written) << test.what;
        EXPECT_EQ(entries(folder), expected) << test.what;
    }
}

TEST_F(HealthLogStore, RemovesExpiredDaysAndPrunesTheOldestNamesFirst)
{
    makeFolder();
    // Seven days of retention: the seventh day back goes, the sixth stays; a later day (a clock set back)
    // stays and is pruned last.
    ASSERT_TRUE(makeFile(path(name(kToday - days(7), 3)), 10));
    ASSERT_TRUE(makeFile(path(name(kToday - days(6), 0)), 10));
    ASSERT_TRUE(makeFile(path(name(kToday + days(1), 0)), 10));
    // The day seven back is deleted and the day six back is kept, so seven days of retention means
    // today plus the six days before it.
    ASSERT_EQ(write(100, at(kToday)), Result::written);
    QMap<QString, qint64> expected { { name(kToday - days(6), 0), 10 }, { name(kToday + days(1), 0), 10 },
        { name(kToday, 0), 100 } };
    EXPECT_EQ(entries(folder), expected);

    // Over the total: the sixth day back goes first, then today's older segment, and the later day last.
    ASSERT_TRUE(makeFile(path(name(kToday - days(6), 0)), 2000));
    // makeFile truncates and refills the files left by the first write, so only the sizes given
    // here count.
    ASSERT_TRUE(makeFile(path(name(kToday + days(1), 0)), 2000));
    ASSERT_TRUE(makeFile(path(name(kToday, 0)), 2400));
    // Segment 0 is full, so the row starts segment 1. Before pruning the folder holds 2000 + 2000
    // + 2400 + 2400 = 8800 bytes; removing the day six back leaves 6800, removing today's segment
    // 0 leaves 4400, which is within 4800, so the later day survives.
    ASSERT_EQ(write(2400, at(kToday)), Result::written);
    expected = { { name(kToday + days(1), 0), 2000 }, { name(kToday, 1), 2400 } };
    EXPECT_EQ(entries(folder), expected);

    // One day of retention: the first row of a new day removes all of the day before.
    QTemporaryDir scratch;
    folder = scratch.path();
    ASSERT_TRUE(makeFile(path(name(kToday - days(1), 0)), 10));
    ASSERT_TRUE(makeFile(path(name(kToday - days(1), 1)), 10));
    // With one day of retention, the first row at today's midnight removes both segments of the
    // day before.
    ASSERT_EQ(write(100, at(kToday, {}), { 2400, 4800, 1 }), Result::written);
    EXPECT_EQ(entries(folder), (QMap<QString, qint64> { { name(kToday, 0), 100 } }));
}

TEST_F(HealthLogStore, LeavesForeignEntriesUncountedAndUntouched)
{
    makeFolder();
    // Names that differ from what name() produces, including a real segment name with a suffix or
    // a leading dot; each file holds 5000 bytes, more than the whole 4800-byte total.
    const QStringList foreign { QStringLiteral("notes.txt"), QStringLiteral("health-2025-0001.jsonl"),
        name(kToday, 0) + QStringLiteral(".bak"), QStringLiteral(".") + name(kToday - days(30), 0),
        QStringLiteral("health-20251214-00001.jsonl") };
    for (const QString& file : foreign)
        ASSERT_TRUE(makeFile(path(file), 5000));
    // Two 2400-byte rows fill segments 0 and 1, 4800 bytes in all. If the foreign files counted
    // toward the total, it would be exceeded at once, yet the expected listing keeps each one at
    // 5000 bytes.
    ASSERT_EQ(write(2400, at(kToday)), Result::written);
    ASSERT_EQ(write(2400, at(kToday)), Result::written);
    QMap<QString, qint64> expected;
    for (const QString& file : foreign)
        expected.insert(file, 5000);
    expected.insert(name(kToday, 0), 2400);
    expected.insert(name(kToday, 1), 2400);
    EXPECT_EQ(entries(folder), expected);
}

TEST_F(HealthLogStore, RefusesLinksAndEntriesThatAreNotPlainFilesOfTheUser)
{
    QTemporaryDir outside;
    const QString victim = outside.path() + QStringLiteral("/victim");
    ASSERT_TRUE(makeFile(victim, 7));
    // Each case plants one entry that a write must neither follow, enlarge nor delete: a link to
    // victim as today's or an expired day's segment, a hard link to it as yesterday's segment, a
    // directory as segment 2, or a file owned by another user.
    const struct {
        const char* what;
        std::function<bool(const QString&)> plant;
        bool needsRoot = false;
    } cases[] = {
        { "symbolic link as today's segment",
            [&](const QString& dir) { return QFile::link(victim, dir + '/' + name(kToday, 0)); } },
        { "symbolic link of an expired day",
            [&](const QString& dir) { return QFile::link(victim, dir + '/' + name(kToday - days(30), 0)); } },
        { "hard link",
            [&](const QString& dir) {
                // ::link returns 0 on success.
                return ::link(QFile::encodeName(victim).constData(),
                           QFile::encodeName(dir + '/' + name(kToday - days(1), 0)).constData())
                    == 0;
            } },
        { "directory", [&](const QString& dir) { return QDir(dir).mkdir(name(kToday, 2)); } },
        { "another user's file",
            [&](const QString& dir) {
                const QString file = dir + '/' + name(kToday, 0);
                // The uid is simply some other user; -1 leaves the group unchanged.
                return makeFile(file, 3) && ::chown(QFile::encodeName(file).constData(), ::getuid() + 4242, -1) == 0;
            },
            true },
    };
    for (const auto& test : cases) {
        // Only root can give a file away.
        if (test.needsRoot && ::geteuid() != 0)
            continue;
        QTemporaryDir scratch;
        folder = scratch.path();
        ASSERT_TRUE(test.plant(folder)) << test.what;
        const QMap<QString, qint64> before = entries(folder);
        // Refused twice in a row: the first refusal neither repairs nor removes the entry, so the
        // second call meets the same state.
        EXPECT_EQ(write(100, at(kToday)), Result::unsafeFile) << test.what;
        EXPECT_EQ(write(100, at(kToday)), Result::unsafeFile) << test.what;
        // Nothing in the folder changed, not even the expired day's link, and the file outside
        // still holds its seven 'o' bytes.
        EXPECT_EQ(entries(folder), before) << test.what;
        QFile victimFile(victim);
        ASSERT_TRUE(victimFile.open(QIODevice::ReadOnly));
        EXPECT_EQ(victimFile.readAll(), QByteArray(7, 'o')) << test.what;
    }
}

TEST_F(HealthLogStore, RefusesAFolderThatIsNotARealFolderOfTheUser)
{
    QTemporaryDir elsewhere;
    const QString real = elsewhere.path() + QStringLiteral("/real");
    ASSERT_TRUE(QDir().mkpath(real));

    // The parent must exist before a link can be created at the folder's own path.
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/Sonvela")));
    // The Diagnostics path is a symbolic link to a real folder elsewhere; the writer refuses it
    // and leaves that folder empty.
    ASSERT_TRUE(QFile::link(real, folder));
    EXPECT_EQ(write(100, at(kToday)), Result::directory);
    EXPECT_TRUE(entries(real).isEmpty());

    // Only root can give a folder away.
    if (::geteuid() == 0) {
        QTemporaryDir foreign;
        folder = foreign.path() + QStringLiteral("/Diagnostics");
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), ::getuid() + 4242, -1), 0);
        EXPECT_EQ(write(100, at(kToday)), Result::directory);
        EXPECT_TRUE(entries(folder).isEmpty());
    }

    QTemporaryDir plainFile;
    folder = plainFile.path() + QStringLiteral("/Diagnostics");
    // A plain file occupies the folder's path, so the folder cannot be made.
    ASSERT_TRUE(makeFile(folder, 1));
    EXPECT_EQ(write(100, at(kToday)), Result::folderCreation);

    QTemporaryDir wide;
    folder = wide.path() + QStringLiteral("/Diagnostics");
    ASSERT_TRUE(QDir().mkpath(folder));
    // A folder open to others is not refused: the write succeeds and narrows the folder's mode to
    // 0700.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_EQ(write(100, at(kToday)), Result::written);
    EXPECT_EQ(modeOf(folder), 0700u);
}

TEST_F(HealthLogStore, RefusesLimitsNoLineCanMeetBeforeTouchingTheDisk)
{
    // A 2399-byte total cannot hold even one full 2400-byte segment, and a 2401-byte line fits no
    // segment. Both are rejected as encoding before any folder is created.
    EXPECT_EQ(write(100, at(kToday), { 2400, 2399, 7 }), Result::encoding);
    EXPECT_EQ(write(2401, at(kToday)), Result::encoding);
    EXPECT_FALSE(QFileInfo::exists(home.path() + QStringLiteral("/Sonvela")));
    // A line of exactly the segment size is accepted.
    EXPECT_EQ(write(2400, at(kToday)), Result::written);
}

TEST_F(HealthLogStore, StopsForTheDayOnceSegment9999IsFull)
{
    makeFolder();
    // Segment 9999 is full and the day has no next number, so the write fails; the large total
    // keeps pruning out of the way.
    ASSERT_TRUE(makeFile(path(name(kToday, 9999)), 2400));
    EXPECT_EQ(write(100, at(kToday), { 2400, 100000, 7 }), Result::write);
    // A new day is unaffected, and its write succeeds.
    EXPECT_EQ(write(100, at(kToday + days(1)), { 2400, 100000, 7 }), Result::written);
}

TEST_F(HealthLogStore, AFullDiskLeavesNoTornRowBehind)
{
    Log log(folder, kSmall);
    // Two rows written through the log give a real segment and a real row line to append again.
    log.record(idleSample(), at(kToday), 1);
    log.record(idleSample(), at(kToday), 2);
    ASSERT_TRUE(test::flushNow(log));
    const QString segment = path(name(kToday, 0));
    QFile file(segment);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    // The first row, including its line feed.
    const QByteArray rowLine = before.left(before.indexOf('\n') + 1);

    // The file may grow by half a row only.
    const int status = test::inChildWithFileSizeLimit(before.size() + rowLine.size() / 2, [&] {
        // The child exits with 0 only if the writer reports a write failure for the row that
        // cannot fit.
        return HealthLogWriter::write(folder, kSmall, rowLine, at(kToday)) == Result::write ? 0 : 1;
    });
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Whatever part of the row got out is gone: the segment matches its earlier bytes exactly.
    EXPECT_EQ(file.readAll(), before);
    file.close();

    log.record(idleSample(), at(kToday), 3);
    ASSERT_TRUE(test::flushNow(log));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // Three rows, each ending in a line feed, split into three pieces and a trailing empty one; a
    // torn row would break either the count or the JSON parse.
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.back().isEmpty());
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(QJsonDocument::fromJson(lines[i]).isObject()) << i;
}

TEST_F(HealthLogStore, DropsRowsBeyondSixtyFourWaitingAndAcceptsAgainOnceDrained)
{
    // The log is given this queue so the test can park a blocking task on it ahead of the rows.
    auto queue = std::make_shared<DiagnosticsQueue>(QStringLiteral("test.health-log"));
    {
        Log::Options options = Log::Options::application();
        options.queue = queue;
        Log log(folder, { 1'000'000, 2'000'000, 7 }, options);
        // Holds the worker until opened; opened at the latest when it goes, before the log.
        Latch latch;
        // Queued first, so no row is written while the latch stays closed.
        queue->async([released = latch.future] { released.wait(); });

        for (int row = 0; row < 100; ++row)
            log.record(idleSample(), at(kToday), row);
        // Of 100 rows only the bound waits; the rest are dropped rather than queued.
        EXPECT_EQ(log.queuedRows(), Log::maximumQueuedRows);
        latch.open();
        ASSERT_TRUE(test::flushNow(log));
        EXPECT_EQ(log.queuedRows(), 0);

        log.record(idleSample(), at(kToday), 1000);
        ASSERT_TRUE(test::flushNow(log));
    }
    // Read after the block, once the log and the latch are gone.
    QFile file(path(name(kToday, 0)));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    // 64 rows, the row recorded after the drain, and the empty piece after the final line feed.
    ASSERT_EQ(lines.size(), 66);
    // The first 64 in order, then the row accepted after the drain.
    EXPECT_EQ(QJsonDocument::fromJson(lines[63]).object()["uptime_ms"].toInteger(), 63000);
    EXPECT_EQ(QJsonDocument::fromJson(lines[64]).object()["uptime_ms"].toInteger(), 1'000'000);
}

TEST_F(HealthLogStore, ReportsTheFirstFailureOfEachLogOnce)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/Sonvela")));
    // Diagnostics is a link, so every write of either log is refused.
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder));
    test::StandardErrorCapture standardError;
    {
        // Each log reports only its own first failure on standard error.
        Log first(folder, kSmall);
        for (int row = 0; row < 5; ++row)
            first.record(idleSample(), at(kToday), row);
        ASSERT_TRUE(test::flushNow(first));
        // Five failing rows produce a single message.
        EXPECT_EQ(standardError.text(), QByteArray(Log::failureMessage));
        Log second(folder, kSmall);
        second.record(idleSample(), at(kToday), 9);
        ASSERT_TRUE(test::flushNow(second));
        // A later failure of the first log adds nothing; the second message in the final check
        // comes from the second log.
        first.record(idleSample(), at(kToday), 10);
        ASSERT_TRUE(test::flushNow(first));
    }
    EXPECT_EQ(standardError.text(), QByteArray(Log::failureMessage) + Log::failureMessage);
    // Nothing reached the link's target.
    EXPECT_TRUE(entries(elsewhere.path()).isEmpty());
}

} // namespace
