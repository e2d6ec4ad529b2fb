#include "ui/shell/ApplicationScenes.h"

#include "app/shell/SonvelaVersion.h"
#include "support/core/EventLoop.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/dbus/PrivateSessionBus.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"
#include "ui/history/SubtitleHistorySheet.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SubtitleHistoryEntryButton.h"
#include "ui/menubar/StatusIcons.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>
#include <unistd.h>

namespace sonvela {
namespace {

const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateSessionBusEnvironment);

class ApplicationScenesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AppModel::Options modelOptions = harness.options(false, preferences);
        modelOptions.panelFactory = [this](AppModel&) {
            auto made = std::make_unique<test::RecordingSubtitlePanel>();
            panel = made.get();
            return made;
        };
        model = std::make_unique<AppModel>(modelOptions);
        ApplicationScenes::Options options;
        options.preferences = preferences;
        options.quit = [this] { ++quits; };
        options.trayUnavailable = [this] { ++trayUnavailable; };
        // The desktop's setting would connect GLib to this test's private session bus, and GLib ends a
        // process whose session bus goes away, as this one's does when the test program ends.
        options.mainWindow.reducedMotion = ReducedMotionSetting::fixed(false);
        scenes = std::make_unique<ApplicationScenes>(model.get(), options);
    }

    void TearDown() override
    {
        // A picture of the main window beside the test's output when something failed.
        if (HasFailure() && scenes) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            scenes->mainWindow()->grab().save(QDir::current().filePath(QStringLiteral("%1.%2.png").arg(info->test_suite_name(), info->name())));
        }
        scenes.reset();
    }

    void closeMainWindow()
    {
        scenes->mainWindow()->close();
        test::runFor(50);
    }

    test::ModelHarness harness;
    std::shared_ptr<PreferenceStore> preferences = harness.openStore();
    std::unique_ptr<AppModel> model;
    test::RecordingSubtitlePanel* panel = nullptr;
    std::unique_ptr<ApplicationScenes> scenes;
    int quits = 0;
    int trayUnavailable = 0;
};

TEST_F(ApplicationScenesTest, ShowsTheMainWindowAndTheTrayWhereThereIsAHost)
{
    scenes->show();
    MainWindow* window = scenes->mainWindow();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }));
    EXPECT_EQ(window->objectName(), QStringLiteral("main"));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quillory ") + SonvelaVersion::display());
    EXPECT_EQ(window->width(), 410);
    EXPECT_EQ(window->minimumHeight(), 300);
    EXPECT_FALSE(window->windowIcon().isNull());
    const bool trayHost = QSystemTrayIcon::isSystemTrayAvailable();
    EXPECT_EQ(scenes->statusMenu().trayIcon()->isVisible(), trayHost);
    EXPECT_EQ(trayUnavailable, trayHost ? 0 : 1);
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    const QImage picture = window->grab().toImage();
    EXPECT_EQ(picture.width(), 410);
}

TEST_F(ApplicationScenesTest, EveryAppearanceOfTheMainWindowBringsTheSubtitlePanelForward)
{
    scenes->show();
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->calls.count(QStringLiteral("orderFront")), 1);
    closeMainWindow();
    EXPECT_EQ(panel->calls.count(QStringLiteral("orderFront")), 1);
    scenes->showMainWindow();
    EXPECT_EQ(panel->calls.count(QStringLiteral("orderFront")), 2);
    // Raising a window that is already shown is no new appearance.
    scenes->showMainWindow();
    EXPECT_EQ(panel->calls.count(QStringLiteral("orderFront")), 2);
}

TEST_F(ApplicationScenesTest, ReopenRequestAddressedToThisProcessBringsTheWindowBack)
{
    ASSERT_TRUE(test::PrivateSessionBusEnvironment::isRunning());
    scenes->show();
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    closeMainWindow();
    ASSERT_FALSE(scenes->mainWindow()->isVisible());
    QSignalSpy reopened(&scenes->delegate(), &ApplicationDelegate::reopenMainWindow);

    // A request for another process comes first on the same connection; only ours is delivered.
    ASSERT_TRUE(ReopenChannel::post(::getpid() + 100000));
    ASSERT_TRUE(ReopenChannel::post(::getpid()));
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }, 30000));
    test::runFor(100);
    EXPECT_EQ(reopened.count(), 1);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(QApplication::topLevelWidgets().count(scenes->mainWindow()), 1);
}

TEST_F(ApplicationScenesTest, ClosingTheWindowQuitsOnlyWhenTheStoredChoiceIsTrue)
{
    struct Case {
        const char* name;
        std::function<void()> store;
        int quits;
    };
    const std::vector<Case> cases = {
        { "unset", [] {}, 0 },
        { "false", [&] { preferences->setBool(ApplicationDelegate::quitOnWindowCloseKey, false); }, 0 },
        { "text true", [&] { preferences->setString(ApplicationDelegate::quitOnWindowCloseKey, QStringLiteral("true")); }, 0 },
        { "true", [&] { preferences->setBool(ApplicationDelegate::quitOnWindowCloseKey, true); }, 1 },
    };
    scenes->show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        quits = 0;
        c.store();
        scenes->showMainWindow();
        ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
        closeMainWindow();
        EXPECT_EQ(quits, c.quits);
    }
}

TEST_F(ApplicationScenesTest, TrayClickReopensOnlyWhenNoWindowIsVisible)
{
    scenes->show();
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    QSignalSpy reopened(&scenes->delegate(), &ApplicationDelegate::reopenMainWindow);
    QSystemTrayIcon* tray = scenes->statusMenu().trayIcon();

    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    test::runFor(50);
    EXPECT_EQ(reopened.count(), 0);

    closeMainWindow();
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_EQ(reopened.count(), 0); // posted for the next turn of the event loop
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    EXPECT_EQ(reopened.count(), 1);
}

TEST_F(ApplicationScenesTest, TrayMenuOpensTheWindowQuitsAndFollowsTheSession)
{
    scenes->show();
    closeMainWindow();
    const QList<QAction*> actions = scenes->statusMenu().menu()->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), QStringLiteral("打开 Quillory"));
    EXPECT_EQ(actions[2]->text(), QStringLiteral("退出 Quillory"));
    actions[0]->trigger();
    EXPECT_TRUE(scenes->mainWindow()->isVisible());
    actions[2]->trigger();
    EXPECT_EQ(quits, 1);

    QSystemTrayIcon* tray = scenes->statusMenu().trayIcon();
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
    model->setRunning(true);
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::activeStatusIcon().cacheKey());
    model->setRunning(false);
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
}

} // namespace
} // namespace sonvela

namespace sonvela {
namespace {

// The history window opens as a sheet over the main window, from the translate page's button and from
// the shell's entry (the tray's "字幕记录"), once at a time; closing it ends the request.
TEST_F(ApplicationScenesTest, HistoryOpensAsASheetOverTheMainWindow)
{
    scenes->show();
    MainWindow* window = scenes->mainWindow();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));
    window->content()->translatePage()->historyButton()->click();
    EXPECT_TRUE(model->showingHistory());
    QPointer<SubtitleHistorySheet> sheet = scenes->historySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(sheet->parentWidget(), window);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);

    sheet->view()->closeButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return sheet.isNull(); }));
    EXPECT_FALSE(model->showingHistory());
    EXPECT_EQ(quits, 0);

    // From the tray while the main window is closed: the window comes back with the sheet over it.
    closeMainWindow();
    scenes->showHistoryWindow();
    scenes->showHistoryWindow();
    EXPECT_TRUE(window->isVisible());
    sheet = scenes->historySheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(test::runUntil([&] { return sheet->isVisible(); }));
    EXPECT_EQ(window->findChildren<SubtitleHistorySheet*>().size(), 1);
    model->setShowingHistory(false);
    EXPECT_TRUE(test::runUntil([&] { return sheet.isNull(); }));
}

} // namespace
} // namespace sonvela
