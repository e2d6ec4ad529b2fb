/*
 * Tests LoginItemController, which turns launch at login on or off by writing or removing a
 * desktop entry file in an autostart folder, and its static entryContents, which builds that
 * file's text. Each test roots the folder in its own temporary directory. setEnabled returns at
 * once with busy set, and the change finishes later on the event loop, so change() waits for busy
 * to clear. A new controller takes its status from whether the entry file exists. A failed change
 * sets an error message and keeps the status, and a request made while busy is dropped.
 */
#include "app/shell/LoginItemController.h"
#include "support/core/EventLoop.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sonvela {
namespace {

using Status = LoginItemController::Status;

class LoginItemControllerTest : public ::testing::Test {
protected:
    // The folder sits under the temporary root, so the tests write nothing outside it; the default
    // executable path appears in the Exec line.
    LoginItemController::Options options(const QString& executable = QStringLiteral("/opt/Sonvela/bin/sonvela")) const
    {
        return { root.path() + QStringLiteral("/config/autostart"), executable };
    }
    QString entryPath() const { return root.path() + QStringLiteral("/config/autostart/com.tovanel.Sonvela.desktop"); }

    static void change(LoginItemController& controller, bool enabled)
    {
        controller.setEnabled(enabled);
        // busy is already true when setEnabled returns, so the work is not finished inline.
        EXPECT_TRUE(controller.busy());
        ASSERT_TRUE(test::runUntil([&] { return !controller.busy(); }));
    }

    // QTemporaryDir deletes itself when destroyed, so each test starts with an empty root.
    QTemporaryDir root;
};

TEST_F(LoginItemControllerTest, SwitchingOnWritesTheEntryAndOffRemovesIt)
{
    LoginItemController controller(options());
    EXPECT_EQ(controller.status(), Status::notRegistered);
    EXPECT_FALSE(controller.requested());

    change(controller, true);
    EXPECT_EQ(controller.status(), Status::enabled);
    EXPECT_TRUE(controller.requested());
    EXPECT_FALSE(controller.errorMessage().has_value());
    QFile entry(entryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/Sonvela/bin/sonvela\"\n"));
    EXPECT_TRUE(text.contains("\nType=Application\n"));

    // A new controller reads the state the folder shows.
    EXPECT_EQ(LoginItemController(options()).status(), Status::enabled);

    change(controller, false);
    EXPECT_EQ(controller.status(), Status::notRegistered);
    EXPECT_FALSE(QFile::exists(entryPath()));
}

TEST_F(LoginItemControllerTest, NothingToChangeStillGoesBusyAndBack)
{
    LoginItemController controller(options());
    QSignalSpy busy(&controller, &LoginItemController::busyChanged);
    change(controller, false);
    // busyChanged fires twice, on and off, even when there is nothing to write.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(controller.status(), Status::notRegistered);
    EXPECT_FALSE(controller.errorMessage().has_value());
}

TEST_F(LoginItemControllerTest, SecondRequestWhileBusyIsDropped)
{
    LoginItemController controller(options());
    controller.setEnabled(true);
    // This call comes while the first is still busy and is dropped, so the entry remains and the
    // status is enabled.
    controller.setEnabled(false);
    ASSERT_TRUE(test::runUntil([&] { return !controller.busy(); }));
    EXPECT_EQ(controller.status(), Status::enabled);
    EXPECT_TRUE(QFile::exists(entryPath()));
}

TEST_F(LoginItemControllerTest, ReadOnlyFolderReportsTheFailure)
{
    // Root is not stopped by permission bits, so the read-only folder would not fail for root.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders; the unwritable-entry test covers the path";
    const QString folder = root.path() + QStringLiteral("/config/autostart");
    ASSERT_TRUE(QDir().mkpath(folder));
    // Mode 0555 allows reading and listing but not creating files.
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    LoginItemController controller(options());
    change(controller, true);
    EXPECT_EQ(controller.errorMessage(), std::optional<QString>(LoginItemController::failureMessage));
    EXPECT_EQ(controller.status(), Status::notRegistered);
    ::chmod(QFile::encodeName(folder).constData(), 0755);
}

TEST_F(LoginItemControllerTest, UnwritableEntryReportsTheFailureAndKeepsTheStatus)
{
    // The folder's place is taken by a file, so the entry can be neither written nor removed; this
    // fails for root as well as for a user, unlike a read-only mode.
    QDir().mkpath(root.path() + QStringLiteral("/config"));
    // A plain file at the folder's path makes both writing and removing the entry fail.
    QFile blocker(root.path() + QStringLiteral("/config/autostart"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LoginItemController controller(options());
    change(controller, true);
    EXPECT_EQ(controller.errorMessage(), std::optional<QString>(QStringLiteral("未能更新开机启动，请检查自动启动文件夹的写入权限。")));
    EXPECT_EQ(controller.status(), Status::notRegistered);
    EXPECT_FALSE(controller.busy());

    // The message stays until the next change, which clears it when it starts.
    QFile::remove(root.path() + QStringLiteral("/config/autostart"));
    controller.setEnabled(true);
    // The error is cleared as soon as setEnabled is called, before the change completes.
    EXPECT_FALSE(controller.errorMessage().has_value());
    ASSERT_TRUE(test::runUntil([&] { return !controller.busy(); }));
    EXPECT_EQ(controller.status(), Status::enabled);
}

// entryContents returns no value for a refused path; the helper returns the Exec value, or a
// marker when the path is refused or the line is missing.
TEST(LoginItemEntry, ExecIsQuotedAndUnsafePathsAreRefused)
{
    const auto exec = [](const QString& path) {
        const std::optional<QByteArray> text = LoginItemController::entryContents(path);
        if (!text)
            return QByteArray("<refused>");
        for (const QByteArray& line : text->split('\n')) {
            if (line.startsWith("Exec="))
                return line.mid(5);
        }
        return QByteArray("<missing>");
    };
    // A path with a space is kept whole by wrapping it in double quotes.
    EXPECT_EQ(exec("/opt/My Apps/sonvela"), QByteArray("\"/opt/My Apps/sonvela\""));
    EXPECT_EQ(exec("/opt/100%/sonvela"), QByteArray("<refused>"));
    // Inside the quotes, each of $, " and ` is preceded by two backslash characters.
    EXPECT_EQ(exec("/opt/$HOME/a\"b`c"), QByteArray("\"/opt/\\\\$HOME/a\\\\\"b\\\\`c\""));
    // One backslash in the path becomes four in the entry.
    EXPECT_EQ(exec("/opt/a\\b"), QByteArray("\"/opt/a\\\\\\\\b\""));
    // A path with a newline is refused, so it cannot add a second line such as a Hidden key.
    EXPECT_EQ(exec("/opt/a\nHidden=true/sonvela"), QByteArray("<refused>"));
    // A relative path is refused.
    EXPECT_EQ(exec("relative/sonvela"), QByteArray("<refused>"));
}

} // namespace
} // namespace sonvela
