// The validation modes against hostile folders, through the application binary: a FIFO where a mode writes
// or reads a file, a link to an endless device among the files it reads back, links to a folder or a
// file outside at the names it creates, and a huge fixture store. Every such mode must end within seconds
// with status 1 and its own failure line, and nothing outside its folder may change. A hard link to a file
// outside at an output's name is no reason to fail: the mode writes its output as a new file under the
// name and the file outside keeps its content.
#include "support/validation/ValidationModeProcess.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using sonvela::test::ModeOptions;
using sonvela::test::ModeRun;

// Every path below `root` (links not followed) with its content, or its link target for a link.
std::map<QString, QByteArray> snapshot(const QString& root)
{
    std::map<QString, QByteArray> entries;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (info.isSymLink()) {
            entries[path] = "link:" + QFile::encodeName(info.symLinkTarget());
        } else if (info.isFile()) {
            QFile file(path);
            entries[path] = file.open(QIODevice::ReadOnly) ? file.read(1 << 20) : QByteArray("unreadable");
        } else {
            entries[path] = "folder";
        }
    }
    return entries;
}

void makeFifo(const QString& path)
{
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << path.toStdString();
}

void makeLink(const QString& target, const QString& path)
{
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0)
        << path.toStdString();
}

void makeFolder(const QString& path)
{
    ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
}

void makeHardLink(const QString& target, const QString& path)
{
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0) << path.toStdString();
}

// The number of names of the file at `path` (a link not followed); 0 when there is nothing.
nlink_t linkCount(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_nlink : 0;
}

QByteArray contentOf(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
}

struct Folders {
    QString output; // D, the mode's folder
    QString outside; // O, a folder beside it that the mode must leave alone
    QString recordings; // the speech recordings' folder of the translation-health mode
    QString motion; // the reference motion recording of the final-visual mode
};

struct Case {
    const char* label;
    QString option;
    QString failurePrefix;
    std::function<void(const Folders&)> plant;
    // The mode's second argument, a file or folder it reads (empty: none).
    QString Folders::*input = nullptr;
};

TEST(HostileOutputFolder, EveryModeEndsAtOnceWithItsFailureLineAndLeavesTheOutsideAlone)
{
    const QString recommendations = QStringLiteral("--validate-display-recommendations");
    const QString health = QStringLiteral("--validate-health-recording");
    const QString history = QStringLiteral("--validate-history-library");
    const QString quiet = QStringLiteral("--validate-quiet-audio");
    const QString speech = QStringLiteral("--validate-translation-health");
    const QString recommendationsPrefix = QStringLiteral("字幕宽度与屏幕推荐验收失败：");
    const QString healthPrefix = QStringLiteral("本机判定记录验证失败：");
    const QString historyPrefix = QStringLiteral("字幕记录库验证失败：");
    const QString quietPrefix = QStringLiteral("轻声验证失败：");
    const QString speechPrefix = QStringLiteral("状态与人声检测验证失败：");
    const QString finalVisual = QStringLiteral("--validate-final-visual");
    const QString finalVisualPrefix = QStringLiteral("最终视觉验收失败：");
    const QString firstRecording = QStringLiteral("EN-3-FLEURS-官方中译.wav");

    const std::vector<Case> cases = {
        { "a FIFO at the report's name", recommendations, recommendationsPrefix,
            [](const Folders& f) { makeFifo(f.output + QStringLiteral("/display-recommendation-report.json")); } },
        { "a FIFO at the preference store's name", quiet, quietPrefix,
            [](const Folders& f) { makeFifo(f.output + QStringLiteral("/fixture-preferences.json")); } },
        { "a FIFO among the logs read back", health, healthPrefix,
            [](const Folders& f) {
                makeFolder(f.output + QStringLiteral("/bounded"));
                makeFifo(f.output + QStringLiteral("/bounded/health-fifo.jsonl"));
            } },
        { "a link to /dev/zero among the logs read back", health, healthPrefix,
            [](const Folders& f) {
                makeFolder(f.output + QStringLiteral("/bounded"));
                makeLink(QStringLiteral("/dev/zero"), f.output + QStringLiteral("/bounded/health-zero.jsonl"));
            } },
        { "a link to an outside folder at the trap folder's name", health, healthPrefix,
            [](const Folders& f) { makeLink(f.outside, f.output + QStringLiteral("/unsafe")); } },
        { "a link to an outside folder at the log folder's name", health, healthPrefix,
            [](const Folders& f) { makeLink(f.outside, f.output + QStringLiteral("/bounded")); } },
        { "a link to an outside file at the exported file's name", history, historyPrefix,
            [](const Folders& f) { makeLink(f.outside + QStringLiteral("/kept.txt"), f.output + QStringLiteral("/UTF8-字幕.txt")); } },
        { "a FIFO among the speech recordings", speech, speechPrefix,
            [&firstRecording](const Folders& f) { makeFifo(f.recordings + QLatin1Char('/') + firstRecording); },
            &Folders::recordings },
        { "a link to /dev/zero among the speech recordings", speech, speechPrefix,
            [&firstRecording](const Folders& f) { makeLink(QStringLiteral("/dev/zero"), f.recordings + QLatin1Char('/') + firstRecording); },
            &Folders::recordings },
        { "a FIFO as the reference motion recording", finalVisual, finalVisualPrefix,
            [](const Folders& f) { makeFifo(f.motion); }, &Folders::motion },
        { "a link to /dev/zero as the reference motion recording", finalVisual, finalVisualPrefix,
            [](const Folders& f) { makeLink(QStringLiteral("/dev/zero"), f.motion); }, &Folders::motion },
    };

    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir scratch;
        const Folders folders { scratch.filePath(QStringLiteral("out")), scratch.filePath(QStringLiteral("outside")),
            scratch.filePath(QStringLiteral("recordings")), scratch.filePath(QStringLiteral("motion.json")) };
        makeFolder(folders.output);
        makeFolder(folders.outside);
        makeFolder(folders.recordings);
        {
            QFile kept(folders.outside + QStringLiteral("/kept.txt"));
            ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
            kept.write("UNCHANGED");
        }
        c.plant(folders);
        const std::map<QString, QByteArray> outsideBefore = snapshot(folders.outside);

        QStringList arguments { folders.output };
        if (c.input)
            arguments << folders.*c.input;
        ModeOptions options;
        options.timeoutMs = 30000;
        QElapsedTimer clock;
        clock.start();
        const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), c.option, arguments,
            scratch.filePath(QStringLiteral("home")), options);
        EXPECT_LT(clock.elapsed(), 20000);
        EXPECT_EQ(run.status, 1) << run.err.toStdString();
        EXPECT_TRUE(run.err.startsWith(c.failurePrefix)) << run.err.toStdString();
        EXPECT_EQ(snapshot(folders.outside), outsideBefore);
    }
}

TEST(HostileOutputFolder, AHardLinkAtAnOutputNameIsReplacedAndTheFileOutsideKeepsItsContent)
{
    struct LinkCase {
        const char* label;
        QString option;
        QString name; // the output planted with a hard link to outside/kept.txt
        QByteArray start; // how the mode's own output begins
    };
    const QString recommendations = QStringLiteral("--validate-display-recommendations");
    const std::vector<LinkCase> cases = {
        { "the report", recommendations, QStringLiteral("display-recommendation-report.json"), "{" },
        { "a PNG", recommendations, QStringLiteral("width-320-chinese-light.png"), "\x89PNG" },
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        QTemporaryDir scratch;
        const QString output = scratch.filePath(QStringLiteral("out"));
        const QString outside = scratch.filePath(QStringLiteral("outside"));
        makeFolder(output);
        makeFolder(outside);
        const QString kept = outside + QStringLiteral("/kept.txt");
        {
            QFile file(kept);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("UNCHANGED");
        }
        const QString planted = output + QLatin1Char('/') + c.name;
        makeHardLink(kept, planted);
        const std::map<QString, QByteArray> outsideBefore = snapshot(outside);

        ModeOptions options;
        options.timeoutMs = 60000;
        const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), c.option, { output },
            scratch.filePath(QStringLiteral("home")), options);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_EQ(snapshot(outside), outsideBefore);
        EXPECT_EQ(linkCount(kept), 1u);
        EXPECT_EQ(linkCount(planted), 1u);
        EXPECT_TRUE(contentOf(planted).startsWith(c.start)) << contentOf(planted).left(16).toStdString();
    }
}

// A sparse file of 2 GiB at the fixture store's name: the mode fails at once with its failure line, naming
// the file, without reading it (the largest child this test process waited for stays far below its size),
// and the file stays as it was.
TEST(HostileOutputFolder, AnOversizedFixtureStoreFailsTheModeUnread)
{
    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("out"));
    makeFolder(output);
    const QString store = output + QStringLiteral("/fixture-preferences.json");
    const qint64 size = qint64(2) << 30;
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    ModeOptions options;
    options.timeoutMs = 30000;
    QElapsedTimer clock;
    clock.start();
    const ModeRun run = sonvela::test::runMode(QStringLiteral(SONVELA_APPLICATION), QStringLiteral("--validate-quiet-audio"),
        { output }, scratch.filePath(QStringLiteral("home")), options);
    EXPECT_LT(clock.elapsed(), 20000);
    EXPECT_EQ(run.status, 1) << run.out.toStdString();
    EXPECT_TRUE(run.err.startsWith(QStringLiteral("轻声验证失败："))) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("fixture-preferences.json"))) << run.err.toStdString();
    EXPECT_EQ(QFileInfo(store).size(), size);
    struct rusage children {};
    ASSERT_EQ(::getrusage(RUSAGE_CHILDREN, &children), 0);
    // ru_maxrss in KiB.
    EXPECT_LT(children.ru_maxrss, 1L << 20);
}

} // namespace
