// Crash safety of the archive and the exit handling of the library, in child processes: the test binary
// starts itself with a disabled test selected, which does the child's work.

#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleSessionArchive.h"
#include "core/history/SubtitleSessionFile.h"
#include "support/core/EventLoop.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <random>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Carries the archive root from the parent test to the child process. Each child test reads it
// through childRoot and asserts that it is non-empty, so running a child test on its own fails at
// once instead of writing somewhere unexpected.
const char* const kRootVariable = "SONVELA_HISTORY_CHILD_ROOT";
// Sixty-four lower-case hex digits, the shape the archive accepts as an owner key. Parent and
// child share it, so the parent loads the same folder the child wrote.
const QString kOwner = QString(64, u'c');

QString childRoot()
{
    // Returns an empty string when the variable is unset, which the child tests treat as a fatal
    // failure.
    return qEnvironmentVariable(kRootVariable);
}

// Runs this same test binary with exactly one disabled test selected, and passes the root through
// a copy of the current environment. The process is a child of `parent`, so it is deleted with it.
// The function returns right after start(), and each caller does its own waiting.
QProcess* startChild(const QString& test, const QString& root, QObject* parent)
{
    auto* process = new QProcess(parent);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kRootVariable), root);
    process->setProcessEnvironment(environment);
    process->setProgram(QCoreApplication::applicationFilePath());
    // Disabled tests are skipped unless this flag is given, and the filter then narrows the run to
    // the one child test.
    process->setArguments({ QStringLiteral("--gtest_also_run_disabled_tests"),
        QStringLiteral("--gtest_filter=SubtitleArchiveCrashTest.DISABLED_") + test });
    // Keeps standard error apart, so the parent parses report lines from standard output only and
    // can show standard error when something fails.
    process->setProcessChannelMode(QProcess::SeparateChannels);
    process->start();
    return process;
}

} // namespace

// Child: saves growing sessions for ever, one line more each time, and reports each finished save as
// "saved <id> <lines>" on standard output.
TEST(SubtitleArchiveCrashTest, DISABLED_SaveLoopChild)
{
    const QString root = childRoot();
    ASSERT_FALSE(root.isEmpty());
    const SubtitleSessionArchive archive(root);
    // Seeded from the process id, so each round's child picks different session lengths.
    std::mt19937 random(static_cast<unsigned>(QCoreApplication::applicationPid()));
    // Never ends by itself: the parent kills the process at a random moment.
    for (;;) {
        SavedSubtitleSession session(QUuid::createUuid(), QStringLiteral("标题"), 1790960400.0, QStringLiteral("英语"),
            QStringLiteral("中文"));
        // Between 20 and 59 lines per session.
        const int lines = 20 + static_cast<int>(random() % 40);
        for (int line = 0; line < lines; ++line) {
            session.accept(QStringLiteral("c:%1").arg(line), QStringLiteral("第 %1 句字幕 / line with some length ").arg(line).repeated(4),
                line % 3 != 0, 1790960400.0 + line);
            // Saves after every line, so the same session file is rewritten with one more entry
            // each time.
            archive.save(session, kOwner);
            std::printf("saved %s %d\n", qPrintable(SubtitleSessionFile::uuidText(session.id)), line + 1);
            std::fflush(stdout);
        }
    }
}

// Child: a live session with lines when the application quits; prints its id, then quits normally.
TEST(SubtitleArchiveCrashTest, DISABLED_QuitWithLiveSessionChild)
{
    const QString root = childRoot();
    ASSERT_FALSE(root.isEmpty());
    SubtitleHistoryLibrary library(root);
    library.switchOwner(kOwner);
    ASSERT_TRUE(runUntil([&] { return !library.loading(); }));
    const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
    library.begin(QStringLiteral("英语"), QStringLiteral("中文"), now);
    library.accept(QStringLiteral("a"), QStringLiteral("最后一句"), false, now + 0.1);
    std::printf("live %s\n", qPrintable(SubtitleSessionFile::uuidText(*library.activeID())));
    std::fflush(stdout);
    // Queues the quit so that it runs inside exec(), taking the application's normal quit path
    // while the library is still alive.
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    // Ends the process without running the library's destructor or any exit handlers. Whatever the
    // parent finds on disk was therefore written before exec() returned, and exit code 0 shows the
    // child got this far.
    std::_Exit(0);
}

TEST(SubtitleArchiveCrashTest, SessionsSurviveAWriterKilledAtRandomMoments)
{
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("history"));
    std::mt19937 random(12345);
    // Maps each session id to the highest line count reported for it, since later reports
    // overwrite earlier ones.
    std::map<QString, int> acknowledged;
    QObject parent;
    // All 12 rounds write into the same root. Each session has a fresh UUID, so no two rounds
    // share a file.
    for (int round = 0; round < 12; ++round) {
        QProcess* child = startChild(QStringLiteral("SaveLoopChild"), root, &parent);
        ASSERT_TRUE(child->waitForStarted(10000));
        // Wait for the first reported save, then a random while longer.
        ASSERT_TRUE(runUntil([&] { return child->canReadLine() || child->state() == QProcess::NotRunning; }, 20000));
        // If the child died before reporting anything, its standard error goes into the failure
        // message.
        ASSERT_EQ(child->state(), QProcess::Running) << child->readAllStandardError().toStdString();
        // Waits another 0 to 119 ms. The fixed seed makes the sequence of wait lengths repeat from
        // run to run.
        runFor(static_cast<int>(random() % 120));
        // Kills without giving the child any chance to clean up, which is why a crash exit is
        // expected.
        child->kill();
        ASSERT_TRUE(child->waitForFinished(10000));
        EXPECT_EQ(child->exitStatus(), QProcess::CrashExit);
        const QList<QByteArray> lines = child->readAllStandardOutput().split('\n');
        for (const QByteArray& line : lines) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 3 && fields[0] == "saved")
                acknowledged[QString::fromLatin1(fields[1])] = fields[2].toInt();
        }
    }
    // Without at least one reported save, the checks below would prove nothing.
    ASSERT_FALSE(acknowledged.empty());

    const SubtitleSessionArchive archive(root);
    const SubtitleSessionArchive::LoadResult loaded = archive.load(kOwner);
    // A torn or half-written session file would be counted here.
    EXPECT_EQ(loaded.unreadableCount, 0);
    std::map<QString, int> onDisk;
    for (const SavedSubtitleSession& session : loaded.sessions)
        onDisk[SubtitleSessionFile::uuidText(session.id)] = static_cast<int>(session.entries.size());
    // Worked case: if "saved X 7" was the last report for X, the file must hold 7 or 8 entries.
    for (const auto& [id, lines] : acknowledged) {
        ASSERT_TRUE(onDisk.count(id)) << id.toStdString();
        // The save in flight when the writer died may or may not have landed; earlier ones all did.
        EXPECT_GE(onDisk[id], lines) << id.toStdString();
        EXPECT_LE(onDisk[id], lines + 1) << id.toStdString();
    }
    // Every visible file is a session file that reads back; left-over temporary files are hidden.
    const QStringList visible = QDir(root + u'/' + kOwner).entryList(QDir::Files);
    // An equal count means every non-hidden file in the owner folder loaded as a session.
    EXPECT_EQ(visible.size(), loaded.sessions.size());
}

TEST(SubtitleArchiveCrashTest, QuittingWritesTheLiveSessionAsInterrupted)
{
    QTemporaryDir scratch;
    const QString root = scratch.filePath(QStringLiteral("history"));
    QObject parent;
    QProcess* child = startChild(QStringLiteral("QuitWithLiveSessionChild"), root, &parent);
    // Nothing is read while the child runs; its whole output is parsed after it exits.
    ASSERT_TRUE(child->waitForFinished(20000));
    ASSERT_EQ(child->exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(child->exitCode(), 0) << child->readAllStandardError().toStdString();
    QString id;
    // The child prints "live " followed by the id of its active session; that id names the file
    // checked below.
    for (const QByteArray& line : child->readAllStandardOutput().split('\n')) {
        if (line.startsWith("live "))
            id = QString::fromLatin1(line.mid(5));
    }
    ASSERT_FALSE(id.isEmpty());

    const SubtitleSessionArchive archive(root);
    const SubtitleSessionArchive::LoadResult loaded = archive.load(kOwner);
    ASSERT_EQ(loaded.sessions.size(), 1);
    EXPECT_EQ(SubtitleSessionFile::uuidText(loaded.sessions[0].id), id);
    // The single line accepted before the quit must be in the file.
    EXPECT_EQ(loaded.sessions[0].entries.size(), 1);
    QFile file(root + u'/' + kOwner + u'/' + id + QStringLiteral(".json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains("\"outcome\":\"interrupted\"")) << bytes.toStdString();
    // Keys are written in sorted order, and a live session's file starts with "entries". Starting
    // with "endedAt" therefore shows that an end time was written.
    EXPECT_TRUE(bytes.startsWith("{\"endedAt\":")) << bytes.toStdString();
}
