// The launcher entry scripts/install-desktop-entry writes, and the start-at-login entry the general page
// writes: both pass desktop-file-validate, start the same binary with the same icon when GLib launches
// them, and neither is written for a path GLib would not start.
#include "app/shell/LoginItemController.h"
#include "support/core/EventLoop.h"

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

    // Launches an entry as GLib-based desktops do (gio launch) and returns what the program it started
    // wrote to `marker` (its own path), or why there is nothing. No display and no session bus: the entry
    // starts a script that needs neither.
    QString launch(const QString& entry, const QString& marker) const
    {
        QFile::remove(marker);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + root.filePath(QStringLiteral("no-bus")));
        const ProgramRun launched = runProgram(QStringLiteral("gio"), { QStringLiteral("launch"), entry }, environment);
        if (launched.exitCode != 0)
            return QStringLiteral("<gio launch failed: ") + QString::fromUtf8(launched.output) + QLatin1Char('>');
        if (!test::runUntil([&] { return readFile(marker).endsWith('\n'); }, 10000))
            return QStringLiteral("<nothing started within 10 s>");
        return QString::fromUtf8(readFile(marker).chopped(1));
    }

    // A build folder `name` whose bin/sonvela is a script that writes its own path to `marker`; returns
    // that path as the running program sees it.
    QString fakeBuild(const QString& name, const QString& marker) const
    {
        const QString build = root.filePath(name);
        EXPECT_TRUE(QDir().mkpath(build + QStringLiteral("/bin")));
        QFile binary(build + QStringLiteral("/bin/sonvela"));
        EXPECT_TRUE(binary.open(QIODevice::WriteOnly));
        binary.write("#!/bin/sh\nprintf '%s\\n' \"$0\" >'" + QFile::encodeName(marker) + "'\n");
        binary.close();
        binary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return QFileInfo(binary).canonicalFilePath();
    }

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

// A build folder whose path the entry's Exec must quote or escape (every character the quoting reserves,
// and more than ASCII): both entries have the same Exec, validate, and GLib starts the very binary from each.
TEST_F(DesktopEntryTest, PathsThatNeedQuotingGiveEntriesThatStartTheBinary)
{
    const QStringList folders = {
        QStringLiteral("My Apps"),
        QStringLiteral("a$HOME\"b`c\\d"),
        QStringLiteral("it's <a> ~b|c&d;e*f?g#h(i)j=k"),
        QStringLiteral("字幕"),
    };
    const QString marker = root.filePath(QStringLiteral("started"));
    for (const QString& name : folders) {
        SCOPED_TRACE(name.toStdString());
        const QString binary = fakeBuild(name, marker);
        ASSERT_FALSE(binary.isEmpty());

        const ProgramRun installed = install(root.filePath(name));
        ASSERT_EQ(installed.exitCode, 0) << installed.output.toStdString();
        const ProgramRun verdict = validate(launcherEntry());
        EXPECT_EQ(verdict.exitCode, 0) << verdict.output.toStdString();
        const QString loginEntry = loginEntryFor(binary);
        EXPECT_EQ(validate(loginEntry).exitCode, 0);
        EXPECT_EQ(keysOf(readFile(launcherEntry())).value(QStringLiteral("Exec")),
            keysOf(readFile(loginEntry)).value(QStringLiteral("Exec")));

        EXPECT_EQ(launch(launcherEntry(), marker), binary) << "the launcher entry";
        EXPECT_EQ(launch(loginEntry, marker), binary) << "the start-at-login entry";
    }
}

// A path GLib cannot start from an entry gets neither entry: a control character would break the line, and
// a "%" escaped as "%%" makes GLib look for the program under the escaped path and ignore the entry.
TEST_F(DesktopEntryTest, PathsGLibCannotStartGetNoEntry)
{
    struct Case {
        QString folder;
        QByteArray message;
    };
    const QList<Case> cases = {
        { QStringLiteral("100%"), "holds a \"%\"" },
        { QStringLiteral("a%%b"), "holds a \"%\"" },
        { QStringLiteral("line\nbreak"), "holds a control character" },
        { QStringLiteral("tab\there"), "holds a control character" },
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.folder.toStdString());
        QFile::remove(launcherEntry());
        const QString binary = fakeBuild(entry.folder, root.filePath(QStringLiteral("started")));
        ASSERT_FALSE(binary.isEmpty());

        const ProgramRun installed = install(root.filePath(entry.folder));
        EXPECT_NE(installed.exitCode, 0);
        EXPECT_TRUE(installed.output.contains(entry.message)) << installed.output.toStdString();
        EXPECT_FALSE(QFileInfo::exists(launcherEntry()));
        EXPECT_FALSE(LoginItemController::entryContents(binary).has_value());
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
