/*
 * Runs the probe program as a child process under each scenario, then checks its exit code, its
 * standard output and error, and the report it leaves in the chosen folder. It also exercises the
 * output directory and the checks list directly in process. Every probe test goes through
 * runProbe, which passes the scenario and a number through the environment and passes the folder
 * as the argument after the mode's option. The report carries that number back as "value", so two
 * runs with different numbers show which run wrote the file on disk.
 */
#include "validation/harness/ValidationChecks.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationOutputDirectory.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

// Status is -1 when the child did not exit normally, so a crash or a kill never looks like exit
// code 0 or 1.
struct ProbeRun {
    int status = -1;
    QString out;
    QString err;
};

// Value defaults to 7 and reaches the report's "value" field through SONVELA_PROBE_VALUE; the rest
// of the parent's environment is inherited unchanged.
ProbeRun runProbe(const QString& scenario, const QString& directory, int value = 7)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("SONVELA_PROBE_SCENARIO"), scenario);
    environment.insert(QStringLiteral("SONVELA_PROBE_VALUE"), QString::number(value));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(VALIDATION_HARNESS_PROBE), { QStringLiteral("--validate-probe"), directory });
    // A timeout is recorded as a test failure but the test goes on, so the child is killed below
    // rather than left running past the test.
    EXPECT_TRUE(process.waitForFinished(20000));
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError()) };
}

// An absent or unreadable file yields empty bytes, which then fails the comparisons instead of
// throwing.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(ValidationHarness, APassedModeWritesItsSortedReportThenItsSummaryAndExitsZero)
{
    QTemporaryDir scratch;
    // Missing parents are created.
    const QString directory = scratch.filePath(QStringLiteral("a/b/out"));
    const ProbeRun run = runProbe(QStringLiteral("pass"), directory);
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // The 3 between the success label and tail is the pass scenario's three checks, the waited
    // third one included.
    EXPECT_EQ(run.out, QStringLiteral("探针验证通过：3项，全部通过。\n"));
    EXPECT_EQ(run.err, QString());

    const QByteArray bytes = readFile(directory + QStringLiteral("/probe-report.json"));
    const QJsonObject report = QJsonDocument::fromJson(bytes).object();
    // Checks are listed in the order they passed, and the harness adds this array to the object
    // the body returned, which had no "checks" key.
    EXPECT_EQ(report.value(QStringLiteral("checks")).toArray(),
        QJsonArray({ QStringLiteral("第一项检查"), QStringLiteral("第二项检查"), QStringLiteral("第三项检查") }));
    EXPECT_EQ(report.value(QStringLiteral("value")).toInt(), 7);
    // One object, keys in ascending order in the file.
    const qsizetype another = bytes.indexOf("\"another_key\"");
    const qsizetype checks = bytes.indexOf("\"checks\"");
    const qsizetype passed = bytes.indexOf("\"passed\"");
    const qsizetype value = bytes.indexOf("\"value\"");
    EXPECT_TRUE(another < checks && checks < passed && passed < value) << bytes.toStdString();
    // Only the report was written.
    EXPECT_EQ(QDir(directory).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({ "probe-report.json" }));

    // A second run into the existing folder replaces the report.
    EXPECT_EQ(runProbe(QStringLiteral("pass"), directory, 9).status, 0);
    // Reading 9 rather than 7 shows that the second run's report replaced the first.
    EXPECT_EQ(QJsonDocument::fromJson(readFile(directory + QStringLiteral("/probe-report.json"))).object().value("value").toInt(), 9);
}

// Both scenarios stop the body by throwing: "fail" at the second check, and "wait" when the third
// check's 0.3 s wait runs out. Stderr then holds the failure prefix plus that check's failure
// text, and the exit code is 1.
TEST(ValidationHarness, AFailedCheckEndsTheModeWithItsSentenceAndNoReport)
{
    struct Case {
        const char* scenario;
        const char* line;
    };
    const Case cases[] = {
        { "fail", "探针验证失败：第二项检查\n" },
        { "wait", "探针验证失败：第三项检查超时\n" },
    };
    for (const Case& c : cases) {
        QTemporaryDir scratch;
        const ProbeRun run = runProbe(QString::fromLatin1(c.scenario), scratch.path());
        EXPECT_EQ(run.status, 1) << c.scenario;
        EXPECT_EQ(run.err.toStdString(), c.line);
        EXPECT_EQ(run.out, QString()) << c.scenario;
        // A failing body leaves no report, even though its first check had already passed.
        EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("probe-report.json")))) << c.scenario;
    }
}

TEST(ValidationHarness, AnOutputPathUnderARegularFileFailsCleanly)
{
    QTemporaryDir scratch;
    QFile file(scratch.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
    file.close();
    // The path is tried both as the file itself and as a folder below it, and both must fail with
    // the system's not-a-directory text.
    for (const QString& directory : { file.fileName(), file.fileName() + QStringLiteral("/out") }) {
        const ProbeRun run = runProbe(QStringLiteral("pass"), directory);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, QStringLiteral("探针验证失败：Not a directory\n"));
        EXPECT_EQ(run.out, QString());
    }
    // The file keeps its one byte, so a failed run neither removes nor rewrites what stands at the
    // given path.
    EXPECT_EQ(readFile(file.fileName()), QByteArray("x"));
}

TEST(ValidationHarness, TheOutputDirectoryWritesOnlyInsideItself)
{
    QTemporaryDir scratch;
    const ValidationOutputDirectory output = ValidationOutputDirectory::create(scratch.filePath(QStringLiteral("out")));
    // Each name either leaves the folder or is not a plain name: a parent step, an absolute path,
    // a climb out through a subfolder, the empty name, and a dot step.
    for (const char* name : { "../escape.json", "/tmp/escape.json", "a/../../escape.json", "", "./x" }) {
        EXPECT_THROW(output.writeFile(QString::fromLatin1(name), "x"), ValidationFailure) << name;
    }
    EXPECT_FALSE(QFile::exists(scratch.filePath(QStringLiteral("escape.json"))));

    // A symbolic link at a file's place is not followed.
    const QString outside = scratch.filePath(QStringLiteral("outside.txt"));
    // outside.txt does not exist yet, so the link dangles; following it on write would create that
    // file, which the check two lines down rules out.
    ASSERT_TRUE(QFile::link(outside, output.filePath(QStringLiteral("report.json"))));
    EXPECT_THROW(output.writeFile(QStringLiteral("report.json"), "x"), ValidationFailure);
    EXPECT_FALSE(QFile::exists(outside));

    // A plain replace: the new content, whatever was there.
    output.writeFile(QStringLiteral("r.json"), "longer content");
    // Writing the short content after the longer one must truncate, so no tail of the old bytes
    // may survive.
    output.writeFile(QStringLiteral("r.json"), "short");
    EXPECT_EQ(readFile(output.filePath(QStringLiteral("r.json"))), QByteArray("short"));
    // subdirectory creates the folder under out, and writes made through it land there.
    const ValidationOutputDirectory sub = output.subdirectory(QStringLiteral("fixed-pixels"));
    sub.writeFile(QStringLiteral("a.json"), "{}");
    EXPECT_TRUE(QFile::exists(scratch.filePath(QStringLiteral("out/fixed-pixels/a.json"))));
}

TEST(ValidationHarness, AFailedCheckCarriesTheModesDomainAndAPassedOneIsListedPerItem)
{
    // failuresOf sets the domain that every failure thrown from these checks carries.
    ValidationChecks checks(ValidationChecks::failuresOf(QStringLiteral("HealthRecording")));
    for (int file = 0; file < 2; ++file)
        checks.check(true, QStringLiteral("每个文件都是私有的"));
    // A repeated label is listed once for each time it passes, not merged.
    EXPECT_EQ(checks.passed(), QStringList({ "每个文件都是私有的", "每个文件都是私有的" }));
    try {
        checks.check(false, QStringLiteral("记录不含隐私"));
        ADD_FAILURE() << "a failed check passed";
    } catch (const ValidationFailure& failure) {
        EXPECT_EQ(failure.domain(), QStringLiteral("HealthRecording"));
        // The code is 1 and the description is the failed check's own label.
        EXPECT_EQ(failure.code(), 1);
        EXPECT_EQ(failure.errorDescription(), QStringLiteral("记录不含隐私"));
    }
    // The failed check is not counted, so count stays at the two that passed.
    EXPECT_EQ(checks.count(), 2);
}

} // namespace
} // namespace sonvela
