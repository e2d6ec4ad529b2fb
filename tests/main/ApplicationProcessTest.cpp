// The application binary itself: its exit statuses and failure lines, and copies racing for the
// instance lock under a private session bus.
#include "app/model/AppPreferences.h"
#include "app/shell/SingleInstance.h"
#include "app/shell/SonvelaVersion.h"
#include "core/base/PreferenceStore.h"
#include "platform/dbus/ReopenChannel.h"
#include "support/core/EventLoop.h"
#include "support/dbus/PrivateSessionBus.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstring>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <optional>

namespace sonvela {
namespace {

class ApplicationProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(QFile::exists(binary())) << binary().toStdString(); }

    void TearDown() override
    {
        // Stop every copy this test started, by its own process handle.
        for (const auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(60000);
            }
        }
    }

    static QString binary() { return QCoreApplication::applicationDirPath() + QStringLiteral("/sonvela"); }
    QString dataDirectory() const { return home.path() + QStringLiteral("/data/Sonvela"); }
    QString lockPath() const { return dataDirectory() + QStringLiteral("/instance.lock"); }

    // A copy of the application with this test's own HOME and XDG folders, on the offscreen platform or,
    // `onDisplay`, on the test's X display.
    QProcess* start(const QStringList& arguments, bool onDisplay = false)
    {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/data"));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), onDisplay ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
        process->setProcessEnvironment(environment);
        process->start(binary(), arguments);
        EXPECT_TRUE(process->waitForStarted(10000));
        processes.push_back(std::move(process));
        return processes.back().get();
    }

    QByteArray lockContents() const
    {
        QFile file(lockPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    bool holdsLock(QProcess* process) const
    {
        return test::runUntil([&] { return lockContents() == QByteArray::number(process->processId()) + '\n'; }, 30000);
    }

    static bool finished(QProcess* process) { return process->waitForFinished(30000); }

    // Every file and folder under the test's HOME, one a line.
    std::string filesUnderHome() const
    {
        QStringList paths;
        QDirIterator entries(home.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
            QDirIterator::Subdirectories);
        while (entries.hasNext())
            paths.append(entries.next());
        return paths.join(QLatin1Char('\n')).toStdString();
    }

    // What an xdotool command printed, or none when it failed or ran over its time.
    static std::optional<QByteArray> xdotool(const QStringList& arguments)
    {
        QProcess tool;
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(5000)) {
            tool.kill();
            tool.waitForFinished(5000);
            return std::nullopt;
        }
        if (tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
            return std::nullopt;
        return tool.readAllStandardOutput();
    }

    // The visible windows of a process on the test's X display, by title.
    static std::map<QString, unsigned long> visibleWindows(QProcess* process)
    {
        std::map<QString, unsigned long> windows;
        const std::optional<QByteArray> found = xdotool({ QStringLiteral("search"), QStringLiteral("--onlyvisible"),
            QStringLiteral("--pid"), QString::number(process->processId()), QStringLiteral("--name"), QString() });
        for (const QByteArray& line : found.value_or(QByteArray()).split('\n')) {
            bool numeric = false;
            const unsigned long window = line.trimmed().toULong(&numeric);
            const std::optional<QByteArray> title
                = numeric ? xdotool({ QStringLiteral("getwindowname"), QString::number(window) }) : std::nullopt;
            if (title)
                windows[QString::fromUtf8(title->trimmed())] = window;
        }
        return windows;
    }

    // A picture of the screen where the window lies (the test holds the desktop), saved under `name` in the
    // working folder; a null image when the grab failed.
    static QImage screenGrabOf(unsigned long window, const QString& name)
    {
        QMap<QString, int> geometry;
        const std::optional<QByteArray> shell
            = xdotool({ QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window) });
        for (const QByteArray& line : shell.value_or(QByteArray()).split('\n')) {
            const QList<QByteArray> pair = line.trimmed().split('=');
            if (pair.size() == 2)
                geometry.insert(QString::fromLatin1(pair[0]), pair[1].toInt());
        }
        if (geometry.value(QStringLiteral("WIDTH")) <= 0 || geometry.value(QStringLiteral("HEIGHT")) <= 0)
            return {};
        const QString path = QDir::current().filePath(name);
        QFile::remove(path);
        QProcess grab;
        grab.start(QStringLiteral("ffmpeg"),
            { QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("x11grab"),
                QStringLiteral("-video_size"),
                QStringLiteral("%1x%2").arg(geometry.value(QStringLiteral("WIDTH"))).arg(geometry.value(QStringLiteral("HEIGHT"))),
                QStringLiteral("-i"),
                QStringLiteral("%1+%2,%3")
                    .arg(qEnvironmentVariable("DISPLAY"))
                    .arg(geometry.value(QStringLiteral("X")))
                    .arg(geometry.value(QStringLiteral("Y"))),
                QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-y"), path });
        if (!grab.waitForFinished(20000)) {
            grab.kill();
            grab.waitForFinished(5000);
            return {};
        }
        return QImage(path);
    }

    // Waits for a visible window of the process with this title; its id, or 0 after the deadline.
    static unsigned long windowTitled(QProcess* process, const QString& title)
    {
        unsigned long window = 0;
        test::runUntil(
            [&] {
                const std::map<QString, unsigned long> windows = visibleWindows(process);
                const auto found = windows.find(title);
                window = found == windows.end() ? 0 : found->second;
                return window != 0 || process->state() == QProcess::NotRunning;
            },
            30000);
        return window;
    }

    // How a copy fared, for failure messages: its state, exit and what it wrote on standard error.
    static std::string describe(QProcess* process)
    {
        QString text = QStringLiteral("state %1").arg(process->state());
        if (process->state() == QProcess::NotRunning)
            text += QStringLiteral(", exit status %1, exit code %2").arg(process->exitStatus()).arg(process->exitCode());
        text += QStringLiteral(", standard error:\n") + QString::fromUtf8(process->readAllStandardError());
        return text.toStdString();
    }

    QTemporaryDir home;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(ApplicationProcessTest, FailingModeWritesOneFailureLineAndExitsWithOne)
{
    // No credential broker is installed under this HOME.
    const std::vector<QStringList> commandLines = {
        { "--prepare-eval-credentials" },
        // Argument-less, it decides wherever it stands; an earlier row lacking its directory is passed over.
        { "x", "--prepare-eval-credentials", "y", "--validate-quiet-audio" },
    };
    for (const QStringList& arguments : commandLines) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        QProcess* process = start(arguments);
        ASSERT_TRUE(finished(process));
        EXPECT_EQ(process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process->exitCode(), 1);
        EXPECT_EQ(QString::fromUtf8(process->readAllStandardError()), QStringLiteral("自动测试凭证准备失败：凭证代理未安装或签名无效\n"));
        EXPECT_TRUE(process->readAllStandardOutput().isEmpty());
        // A command-line mode takes no instance lock.
        EXPECT_FALSE(QFile::exists(lockPath()));
    }
}

TEST_F(ApplicationProcessTest, PreferenceReadsPrintOnlyTheValue)
{
    const auto suite = [&](const QString& name) {
        return std::make_shared<PreferenceStore>(home.path() + QStringLiteral("/config/Sonvela/suites/") + name + QStringLiteral(".json"));
    };
    suite("on")->setBool(AppPreferences::auralumeEnabled, true);
    suite("text")->setString(AppPreferences::auralumeEnabled, QStringLiteral("true"));
    suite("s125")->setInteger(AppPreferences::auralumeSize, 125);
    suite("s150")->setInteger(AppPreferences::auralumeSize, 150);
    suite("s130")->setInteger(AppPreferences::auralumeSize, 130);

    struct Case {
        QStringList arguments;
        QByteArray output;
    };
    const std::vector<Case> cases = {
        { { "--auralume-preference-read", "on" }, "ON\n" },
        { { "--auralume-preference-read", "text" }, "OFF\n" },
        { { "--auralume-preference-read", "empty" }, "OFF\n" },
        { { "--auralume-size-preference-read", "s125" }, "125\n" },
        { { "--auralume-size-preference-read", "s150" }, "150\n" },
        { { "--auralume-size-preference-read", "s130" }, "100\n" },
        { { "--auralume-size-preference-read", "empty" }, "100\n" },
        // The earlier row decides, wherever it stands.
        { { "--prepare-eval-credentials", "--auralume-size-preference-read", "s150", "--auralume-preference-read", "on" }, "ON\n" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess* process = start(c.arguments);
        ASSERT_TRUE(finished(process));
        EXPECT_EQ(process->exitCode(), 0);
        EXPECT_EQ(process->readAllStandardOutput(), c.output);
        EXPECT_TRUE(process->readAllStandardError().isEmpty());
    }

    QProcess* refused = start({ "--auralume-preference-read", "../outside" });
    ASSERT_TRUE(finished(refused));
    EXPECT_EQ(refused->exitCode(), 1);
    EXPECT_TRUE(refused->readAllStandardOutput().isEmpty());
    EXPECT_EQ(QString::fromUtf8(refused->readAllStandardError()), QStringLiteral("偏好读取失败：偏好套件名称无效：../outside\n"));
}

const QString kLoginSheetTitle = QStringLiteral("登录 Quillory");

// The login view check opens the main window with the sign-in sheet and the offline message over a model
// that touches no file of the user's, and runs until it is ended.
TEST_F(ApplicationProcessTest, LoginViewCheckShowsTheSignInSheetAndWritesNothing)
{
    QProcess* process = start({ "x", "--validate-login-ui", "--prepare-eval-credentials", "y" }, true);
    const unsigned long sheet = windowTitled(process, kLoginSheetTitle);
    ASSERT_NE(sheet, 0ul) << describe(process);
    EXPECT_EQ(visibleWindows(process).count(SonvelaVersion::windowTitle()), 1u);

    // The launcher entry's StartupWMClass is the class the application's windows carry, so the desktop
    // puts them under the launcher's icon.
    QFile launcherEntry(QStringLiteral(SONVELA_SOURCE_DIR "/resources/com.tovanel.Sonvela.desktop"));
    ASSERT_TRUE(launcherEntry.open(QIODevice::ReadOnly));
    QByteArray startupClass;
    for (const QByteArray& line : launcherEntry.readAll().split('\n')) {
        if (line.startsWith("StartupWMClass="))
            startupClass = line.mid(int(qstrlen("StartupWMClass=")));
    }
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), { QStringLiteral("-id"), QString::number(sheet), QStringLiteral("WM_CLASS") });
    ASSERT_TRUE(xprop.waitForFinished(5000));
    EXPECT_EQ(xprop.readAllStandardOutput(), "WM_CLASS(STRING) = \"sonvela\", \"" + startupClass + "\"\n");

    // The sheet on screen: its one line in the warning red is the message (the rest is black, grey and the
    // accent colour).
    test::runFor(500);
    const QImage image = screenGrabOf(sheet, QStringLiteral("login-view-check-sheet.png"));
    ASSERT_FALSE(image.isNull());
    QRect red;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor colour = image.pixelColor(x, y);
            if (colour.red() >= 200 && colour.green() <= 120 && colour.blue() <= 110)
                red |= QRect(x, y, 1, 1);
        }
    }
    EXPECT_GE(red.width(), 100) << "the message spans " << red.width() << " pixels";
    EXPECT_LE(red.height(), 20) << "one line of text";

    // Still running a while later, with nothing written under HOME.
    test::runFor(1500);
    EXPECT_EQ(process->state(), QProcess::Running) << describe(process);
    EXPECT_EQ(filesUnderHome(), "");
    process->terminate();
    ASSERT_TRUE(finished(process));
    EXPECT_EQ(filesUnderHome(), "");
    EXPECT_TRUE(process->readAllStandardOutput().isEmpty());
}

TEST_F(ApplicationProcessTest, LinkedLockFileStopsTheStartWithTheAlert)
{
    ASSERT_TRUE(QDir().mkpath(dataDirectory()));
    const QString target = home.path() + QStringLiteral("/target");
    ASSERT_TRUE(QFile::link(target, lockPath()));
    QProcess* process = start({});
    ASSERT_TRUE(finished(process));
    EXPECT_EQ(process->exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(process->readAllStandardError()),
        QStringLiteral("Sonvela: cannot lock the data folder %1: %2\n").arg(dataDirectory(), QString::fromLocal8Bit(std::strerror(ELOOP)))
            + SingleInstance::alertMessage + QLatin1Char('\n') + SingleInstance::alertInformation + QLatin1Char('\n'));
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(ApplicationProcessTest, AFileInPlaceOfTheDataFolderIsNamedOnStandardError)
{
    ASSERT_TRUE(QDir().mkpath(home.path() + QStringLiteral("/data")));
    QFile blocker(dataDirectory());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess* process = start({});
    ASSERT_TRUE(finished(process));
    EXPECT_EQ(process->exitCode(), 0);
    const QStringList lines = QString::fromUtf8(process->readAllStandardError()).split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines[0], QStringLiteral("Sonvela: cannot lock the data folder %1: %2").arg(dataDirectory(), QString::fromLocal8Bit(std::strerror(ENOTDIR))));
    EXPECT_EQ(lines[1], SingleInstance::alertMessage);
}

TEST_F(ApplicationProcessTest, StaleLockIsTakenOverByTheNextStart)
{
    ASSERT_TRUE(QDir().mkpath(dataDirectory()));
    QFile stale(lockPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.write("2147483000\n");
    stale.close();
    QProcess* process = start({});
    EXPECT_TRUE(holdsLock(process));
    EXPECT_EQ(process->state(), QProcess::Running);
}

// The copies started here inherit the private bus's address.
const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateSessionBusEnvironment);

class ApplicationCopiesTest : public ApplicationProcessTest {
protected:
    void SetUp() override
    {
        ApplicationProcessTest::SetUp();
        ASSERT_TRUE(test::PrivateSessionBusEnvironment::isRunning());
        // A copy of an earlier test that is still ending (a sanitizer build on a busy machine can take a
        // while) would count as the older copy for both copies of this one.
        ASSERT_TRUE(test::runUntil([] { return runningCopies() == 0; }, 60000)) << runningCopies() << " copies still run";
    }

    // Processes of this user running the application binary.
    static int runningCopies()
    {
        const QString executable = QFileInfo(binary()).canonicalFilePath();
        int count = 0;
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            entry.toLongLong(&numeric);
            if (numeric && QFileInfo(QStringLiteral("/proc/") + entry + QStringLiteral("/exe")).symLinkTarget() == executable)
                ++count;
        }
        return count;
    }
};

TEST_F(ApplicationCopiesTest, SecondCopyAsksTheFirstToComeForwardAndEnds)
{
    QProcess* first = start({});
    ASSERT_TRUE(holdsLock(first));
    ReopenChannel listener;
    ASSERT_TRUE(listener.listen(first->processId()));
    QSignalSpy reopened(&listener, &ReopenChannel::reopenRequested);

    QProcess* second = start({});
    ASSERT_TRUE(finished(second));
    EXPECT_EQ(second->exitCode(), 0);
    EXPECT_TRUE(test::runUntil([&] { return reopened.count() == 1; }, 30000));
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(lockContents(), QByteArray::number(first->processId()) + '\n');
}

TEST_F(ApplicationCopiesTest, LoginViewCheckOpensItsOwnWindowBesideARunningCopy)
{
    QProcess* first = start({});
    ASSERT_TRUE(holdsLock(first));
    ReopenChannel listener;
    ASSERT_TRUE(listener.listen(first->processId()));
    QSignalSpy reopened(&listener, &ReopenChannel::reopenRequested);

    QProcess* check = start({ "--validate-login-ui" }, true);
    EXPECT_NE(windowTitled(check, kLoginSheetTitle), 0ul) << describe(check);
    EXPECT_EQ(visibleWindows(check).count(SonvelaVersion::windowTitle()), 1u);
    test::runFor(1000);
    EXPECT_EQ(reopened.count(), 0);
    EXPECT_EQ(check->state(), QProcess::Running) << describe(check);
    EXPECT_EQ(first->state(), QProcess::Running) << describe(first);
    EXPECT_EQ(lockContents(), QByteArray::number(first->processId()) + '\n');
}

TEST_F(ApplicationCopiesTest, TwoCopiesStartedTogetherLeaveOne)
{
    QProcess* one = start({});
    QProcess* two = start({});
    ASSERT_TRUE(test::runUntil([&] { return one->state() == QProcess::NotRunning || two->state() == QProcess::NotRunning; }, 30000));
    QProcess* ended = one->state() == QProcess::NotRunning ? one : two;
    QProcess* survivor = ended == one ? two : one;
    EXPECT_EQ(ended->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(ended->exitCode(), 0);
    EXPECT_TRUE(holdsLock(survivor)) << describe(survivor);
    // The survivor keeps running: give it time in which a wrongly ending copy would end.
    test::runFor(500);
    EXPECT_EQ(survivor->state(), QProcess::Running) << describe(survivor) << "\nthe copy that ended:\n" << describe(ended);
}

} // namespace
} // namespace sonvela
