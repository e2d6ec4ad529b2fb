// The launcher entry scripts/install-desktop-entry writes, and the start-at-login entry the general page
// writes: both pass desktop-file-validate and start the same binary with the same icon.
#include "app/shell/LoginItemController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

const QString kEntryName = QStringLiteral("com.tovanel.Sonvela.desktop");

struct ProgramRun {
    int exitCode = -1;
    QByteArray output;
};

// Runs a program to its end (within a deadline) with standard error merged into its output.
ProgramRun runProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished(5000);
        return { -1, "<ran over its time>" };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll() };
}

// The keys of an entry's [Desktop Entry] group.
QMap<QString, QString> keysOf(const QByteArray& entry)
{
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& line : entry.split('\n')) {
        if (line.startsWith('['))
            inGroup = line == "[Desktop Entry]";
        else if (inGroup && line.contains('='))
            keys.insert(QString::fromUtf8(line.left(line.indexOf('='))), QString::fromUtf8(line.mid(line.indexOf('=') + 1)));
    }
    return keys;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class DesktopEntryTest : public ::testing::Test {
protected:
    QString dataHome() const { return root.filePath(QStringLiteral("data")); }
    QString launcherEntry() const { return dataHome() + QStringLiteral("/applications/") + kEntryName; }

    // The installer for the binary under `buildFolder`/bin.
    ProgramRun install(const QString& buildFolder) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), root.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), dataHome());
        environment.insert(QStringLiteral("SONVELA_BUILD_DIR"), buildFolder);
        return runProgram(QStringLiteral(SONVELA_SOURCE_DIR "/scripts/install-desktop-entry"), {}, environment);
    }

    // desktop-file-validate's verdict on an entry: its exit code and every line it printed.
    static ProgramRun validate(const QString& path) { return runProgram(QStringLiteral("desktop-file-validate"), { path }); }

    // The start-at-login entry for `binary`, written to a file of its own.
    QString loginEntryFor(const QString& binary) const
    {
        const QString path = root.filePath(QStringLiteral("autostart-") + kEntryName);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(LoginItemController::entryContents(binary).value_or(QByteArray()));
        return path;
    }

    QTemporaryDir root;
};

TEST_F(DesktopEntryTest, LauncherEntryStartsTheBuiltBinaryWithItsIconsAndValidates)
{
    const QString binary = QFileInfo(QCoreApplication::applicationDirPath() + QStringLiteral("/sonvela")).canonicalFilePath();
    ASSERT_FALSE(binary.isEmpty()) << "the application is built beside the tests";
    QDir build(QCoreApplication::applicationDirPath());
    build.cdUp();
    const ProgramRun installed = install(build.path());
    ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();

    const ProgramRun verdict = validate(launcherEntry());
    EXPECT_EQ(verdict.exitCode, 0);
    EXPECT_EQ(verdict.output, QByteArray()) << "no error, warning or hint";
    const QMap<QString, QString> launcher = keysOf(readFile(launcherEntry()));
    EXPECT_EQ(launcher.value(QStringLiteral("Type")), QStringLiteral("Application"));
    EXPECT_EQ(launcher.value(QStringLiteral("Name")), QStringLiteral("Quillory"));
    EXPECT_FALSE(launcher.value(QStringLiteral("Categories")).isEmpty());
    // The windows' WM_CLASS class is the application name (checked on the running application in
    // ApplicationProcessTest).
    EXPECT_EQ(launcher.value(QStringLiteral("StartupWMClass")), QStringLiteral("Sonvela"));

    // The start-at-login entry of the same binary: valid, the same Exec and Icon.
    const QString loginEntry = loginEntryFor(binary);
    const ProgramRun loginVerdict = validate(loginEntry);
    EXPECT_EQ(loginVerdict.exitCode, 0);
    EXPECT_EQ(loginVerdict.output, QByteArray());
    const QMap<QString, QString> login = keysOf(readFile(loginEntry));
    EXPECT_EQ(launcher.value(QStringLiteral("Exec")), login.value(QStringLiteral("Exec")));
    EXPECT_EQ(launcher.value(QStringLiteral("Exec")), QLatin1Char('"') + binary + QLatin1Char('"'));
    EXPECT_EQ(launcher.value(QStringLiteral("Icon")), login.value(QStringLiteral("Icon")));

    // The icon the entry names, in the user's hicolor theme at each size.
    for (int size : { 48, 128, 256 }) {
        const QImage icon(dataHome() + QStringLiteral("/icons/hicolor/%1x%1/apps/").arg(size) + launcher.value(QStringLiteral("Icon"))
            + QStringLiteral(".png"));
        EXPECT_EQ(icon.size(), QSize(size, size)) << size;
    }

    // Installing again replaces the entry with the same text.
    const QByteArray first = readFile(launcherEntry());
    ASSERT_EQ(install(build.path()).exitCode, 0);
    EXPECT_EQ(readFile(launcherEntry()), first);
}

// A build folder whose path the entry's Exec must quote or escape: the launcher's Exec is the login entry's,
// and both validate.
TEST_F(DesktopEntryTest, PathsThatNeedQuotingGiveBothEntriesTheSameExec)
{
    const QStringList folders = {
        QStringLiteral("My Apps"),
        QStringLiteral("100%"),
        QStringLiteral("a$HOME\"b`c\\d"),
        QStringLiteral("字幕"),
    };
    for (const QString& name : folders) {
        SCOPED_TRACE(name.toStdString());
        const QString build = root.filePath(name);
        ASSERT_TRUE(QDir().mkpath(build + QStringLiteral("/bin")));
        QFile binary(build + QStringLiteral("/bin/sonvela"));
        ASSERT_TRUE(binary.open(QIODevice::WriteOnly));
        binary.write("#!/bin/sh\n");
        binary.close();
        binary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        const ProgramRun installed = install(build);
        ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
        const ProgramRun verdict = validate(launcherEntry());
        EXPECT_EQ(verdict.exitCode, 0) << verdict.output.toStdString();
        const QString loginEntry = loginEntryFor(QFileInfo(binary).canonicalFilePath());
        EXPECT_EQ(validate(loginEntry).exitCode, 0);
        EXPECT_EQ(keysOf(readFile(launcherEntry())).value(QStringLiteral("Exec")),
            keysOf(readFile(loginEntry)).value(QStringLiteral("Exec")));
    }
}

TEST_F(DesktopEntryTest, NoBuiltBinaryInstallsNothing)
{
    const ProgramRun installed = install(root.filePath(QStringLiteral("empty-build")));
    EXPECT_NE(installed.exitCode, 0);
    EXPECT_TRUE(installed.output.contains("not built yet")) << installed.output.toStdString();
    EXPECT_FALSE(QFileInfo::exists(dataHome()));
}

} // namespace
} // namespace sonvela
