#include "ui/shell/ApplicationScenes.h"

#include "app/shell/SonvelaVersion.h"
#include "support/core/EventLoop.h"
#include "platform/desktop/ColorSchemeSetting.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/desktop/GnomeInterfaceSettings.h"
#include "support/dbus/PrivateSessionBus.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"
#include "support/windows/PointerDriver.h"
#include "support/windows/TextContrast.h"
#include "ui/history/SubtitleHistorySheet.h"
#include "ui/mainwindow/ContentView.h"
#include "ui/mainwindow/SettingsPage.h"
#include "ui/mainwindow/AccountSettingsPage.h"
#include "ui/mainwindow/SecondaryButton.h"
#include "ui/mainwindow/SubtitleHistoryEntryButton.h"
#include "ui/menubar/StatusIcons.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include "ui/mainwindow/LoginView.h"
#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>
#include <unistd.h>


namespace sonvela {
namespace {

const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateSessionBusEnvironment);

class ApplicationScenesTest : public ::testing::Test {
protected:
    void SetUp() override { makeScenes(ColorSchemeSetting::fixed(false)); }

    // The scenes over a new model, the automatic appearance following `colorScheme`.
    void makeScenes(std::shared_ptr<const ColorSchemeSetting> colorScheme)
    {
        scenes.reset();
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
        options.mainWindow.colorScheme = std::move(colorScheme);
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
    EXPECT_TRUE(test::runUntil([&] { return trayUnavailable == (trayHost ? 0 : 1); })) << trayUnavailable;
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

    // A minimised window is not visible to the user: the click brings it back, no longer minimised.
    scenes->mainWindow()->showMinimized();
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isMinimized(); }));
    Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(test::runUntil([&] { return reopened.count() == 2; }, 2000));
    EXPECT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible() && !scenes->mainWindow()->isMinimized(); }));
}

TEST_F(ApplicationScenesTest, TrayMenuOpensTheWindowOnTheRequestedPageQuitsAndFollowsTheSession)
{
    scenes->show();
    closeMainWindow();
    StatusMenu& menu = scenes->statusMenu();
    ASSERT_EQ(menu.menu()->actions().size(), 10);
    menu.action(StatusMenu::showMainWindow)->trigger();
    EXPECT_TRUE(scenes->mainWindow()->isVisible());

    closeMainWindow();
    menu.action(StatusMenu::settings)->trigger();
    EXPECT_TRUE(scenes->mainWindow()->isVisible());
    EXPECT_TRUE(model->showingSettings());

    // Signed out, the start item asks for the sign-in: the main window comes with its sheet.
    model->setAccountRestoring(false);
    closeMainWindow();
    ASSERT_EQ(menu.action(StatusMenu::startStop)->text(), QStringLiteral("登录账号…"));
    menu.action(StatusMenu::startStop)->trigger();
    EXPECT_TRUE(scenes->mainWindow()->isVisible());
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->loginView()->isVisible(); }));

    // The sheet's quit button ends the application through the shell.
    scenes->mainWindow()->loginView()->quitButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return quits == 1; }));
    menu.action(StatusMenu::quit)->trigger();
    EXPECT_EQ(quits, 2);

    QSystemTrayIcon* tray = menu.trayIcon();
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
    model->setRunning(true);
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::trayIcon(StatusIcons::Variant::running).cacheKey());
    model->setSilencePaused(true);
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::trayIcon(StatusIcons::Variant::silencePaused).cacheKey());
    model->setRunning(false);
    EXPECT_EQ(tray->icon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
}

// A shown tool window like the subtitle panel: frameless, on top, letting clicks through.
std::unique_ptr<QWidget> showPanelLikeWindow()
{
    auto panel = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
            | Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setGeometry(100, 500, 600, 80);
    panel->show();
    return panel;
}

TEST_F(ApplicationScenesTest, TheSubtitlePanelDoesNotCountAsAnOpenWindow)
{
    const std::unique_ptr<QWidget> panelWindow = showPanelLikeWindow();
    preferences->setBool(ApplicationDelegate::quitOnWindowCloseKey, true);
    scenes->show();
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    closeMainWindow();
    EXPECT_EQ(quits, 1) << "closing the main window closed the last window";

    preferences->setBool(ApplicationDelegate::quitOnWindowCloseKey, false);
    Q_EMIT scenes->statusMenu().trayIcon()->activated(QSystemTrayIcon::Trigger);
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
}

// A tray host on the test's display, ended with the test.
class TrayHost {
public:
    TrayHost()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("trayer"));
        if (program.isEmpty())
            return;
        m_process.start(program, { QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                     QStringLiteral("right"), QStringLiteral("--widthtype"), QStringLiteral("request"),
                                     QStringLiteral("--height"), QStringLiteral("24") });
        m_started = m_process.waitForStarted(5000);
    }
    ~TrayHost()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }
    bool started() const { return m_started; }

private:
    QProcess m_process;
    bool m_started = false;
};

// Whether the tray icon is on the screen where a click of the pointer reaches it: it has its place in a
// tray host and its window is exposed (the host's own window is mapped, which a host that has only just
// taken the tray may not have done yet).
bool iconOnScreen(QSystemTrayIcon& tray)
{
    if (!tray.isVisible() || !tray.geometry().isValid() || tray.geometry().isEmpty())
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    return std::any_of(windows.begin(), windows.end(), [](QWidget* window) {
        return window->inherits("QSystemTrayIconSys") && window->windowHandle() && window->windowHandle()->isExposed();
    });
}

TEST_F(ApplicationScenesTest, ALeftClickOnTheTrayIconBringsAClosedMainWindowBack)
{
    TrayHost host;
    if (!host.started())
        GTEST_SKIP() << "no trayer to host a tray on this display";
    ASSERT_TRUE(test::runUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 10000));
    const std::unique_ptr<QWidget> panelWindow = showPanelLikeWindow();
    scenes->show();
    QSystemTrayIcon* tray = scenes->statusMenu().trayIcon();
    ASSERT_TRUE(tray->isVisible());
    ASSERT_TRUE(test::runUntil([&] { return iconOnScreen(*tray); }, 10000));
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    closeMainWindow();
    ASSERT_FALSE(scenes->mainWindow()->isVisible());

    // A real click of the pointer on the icon, through the X server.
    const QPoint centre = tray->geometry().center();
    ASSERT_TRUE(test::PointerDriver::click(centre));
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }, 10000));
    EXPECT_EQ(quits, 0);
}

// At login the application often starts before the panel that hosts the tray. It says once that there is
// no tray, and the icon appears in the tray host as soon as one starts; when that host ends and another
// starts, the icon moves to the new one, and nothing more is said.
TEST_F(ApplicationScenesTest, ATrayHostStartedAfterTheApplicationGetsTheIcon)
{
    if (QStandardPaths::findExecutable(QStringLiteral("trayer")).isEmpty())
        GTEST_SKIP() << "no trayer to host a tray on this display";
    scenes->show();
    ASSERT_TRUE(test::runUntil([&] { return trayUnavailable == 1; })) << "a tray host runs on this display already";
    QSystemTrayIcon* tray = scenes->statusMenu().trayIcon();
    ASSERT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }));
    // The line came with the answer that no host is there: no icon then.
    EXPECT_FALSE(tray->isVisible());

    {
        TrayHost host;
        ASSERT_TRUE(host.started());
        ASSERT_TRUE(test::runUntil([&] { return iconOnScreen(*tray); }, 10000)) << "the icon did not come to the tray host started later";

        // It is the real icon: a click of the pointer on it brings the closed main window back.
        closeMainWindow();
        ASSERT_FALSE(scenes->mainWindow()->isVisible());
        const QPoint centre = tray->geometry().center();
        ASSERT_TRUE(test::PointerDriver::click(centre));
        EXPECT_TRUE(test::runUntil([&] { return scenes->mainWindow()->isVisible(); }, 10000));
    }
    // The host has ended: the icon has no place; the next host gets it again.
    ASSERT_TRUE(test::runUntil([&] { return !tray->geometry().isValid() || tray->geometry().isEmpty(); }, 10000));
    TrayHost next;
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(test::runUntil([&] { return iconOnScreen(*tray); }, 10000)) << "the icon did not come to the next tray host";
    EXPECT_EQ(trayUnavailable, 1) << "said more than once";
    EXPECT_EQ(quits, 0);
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

// The windows of the application a user can have in front of them at once: the main window with its
// sign-in sheet, the history window with a rename alert, a delete confirmation and an export dialog as it
// makes them, the developer contact sheet and the tray menu.
struct OpenWindows {
    std::vector<std::pair<QString, QPointer<QWidget>>> windows;

    void add(const QString& name, QWidget* window) { windows.emplace_back(name, window); }
};

// The lightness, 0 to 255, of the colour covering most of a window's picture: its background.
double backgroundLightness(QWidget& window)
{
    const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    return picture.isNull() ? -1 : QColor(test::backgroundIn(picture, picture.rect())).lightness();
}

// The chosen appearance is the whole application's, and "自动" follows GNOME's colour scheme as it is
// changed while the application runs, in every window already open and in those opened later.
TEST_F(ApplicationScenesTest, TheAppearanceReachesEveryWindowAndAutomaticFollowsTheDesktop)
{
    test::GnomeInterfaceSettings desktop;
    if (!desktop.available())
        GTEST_SKIP() << "the GNOME interface schema with color-scheme is not installed";
    makeScenes(ColorSchemeSetting::desktop());
    desktop.setColorScheme("default");
    scenes->show();
    MainWindow* window = scenes->mainWindow();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));

    OpenWindows open;
    open.add(QStringLiteral("main window"), window);
    model->setAccountRestoring(false);
    model->setShowingLogin(true);
    ASSERT_TRUE(test::runUntil([&] { return window->loginView()->isVisible(); }));
    open.add(QStringLiteral("sign-in sheet"), window->loginView());
    model->setShowingLogin(false);
    model->setShowingSettings(true);
    window->content()->settingsPage()->accountSettings()->contactButton()->click();
    ASSERT_TRUE(test::runUntil([&] { return window->content()->settingsPage()->developerContact() != nullptr; }));
    open.add(QStringLiteral("contact sheet"), window->content()->settingsPage()->developerContact());
    scenes->showHistoryWindow();
    ASSERT_TRUE(test::runUntil([&] { return scenes->historySheet() && scenes->historySheet()->isVisible(); }));
    QWidget* history = scenes->historySheet();
    open.add(QStringLiteral("history window"), history);
    // The history window's alerts and its export dialog, made as it makes them.
    auto* rename = new QDialog(history);
    rename->resize(260, 120);
    open.add(QStringLiteral("rename alert"), rename);
    auto* confirmation = new QMessageBox(QMessageBox::Warning, QStringLiteral("删除会话"), QStringLiteral("删除后不可恢复。"),
        QMessageBox::Cancel, history);
    open.add(QStringLiteral("delete confirmation"), confirmation);
    auto* exporter = new QFileDialog(history, QStringLiteral("导出字幕文本"));
    exporter->setOption(QFileDialog::DontUseNativeDialog);
    open.add(QStringLiteral("export dialog"), exporter);
    open.add(QStringLiteral("tray menu"), scenes->statusMenu().menu());

    struct Step {
        const char* name;
        std::function<void()> change;
        bool dark;
    };
    const std::vector<Step> steps {
        { "深色 on a light desktop", [&] { model->setAppearance(AppAppearance::dark); }, true },
        { "浅色 on a dark desktop", [&] {
             desktop.setColorScheme("prefer-dark");
             model->setAppearance(AppAppearance::light);
         }, false },
        { "自动 on a dark desktop", [&] { model->setAppearance(AppAppearance::automatic); }, true },
        { "the desktop turns light", [&] { desktop.setColorScheme("prefer-light"); }, false },
        { "the desktop turns dark again", [&] { desktop.setColorScheme("prefer-dark"); }, true },
        { "the desktop goes back to its default", [&] { desktop.setColorScheme("default"); }, false },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        const auto inAppearance = [&](QWidget& shown) {
            const double lightness = backgroundLightness(shown);
            return step.dark ? lightness < 90 : lightness > 190;
        };
        EXPECT_TRUE(test::runUntil([&] { return inAppearance(*window); }, 5000));
        for (const auto& [name, shown] : open.windows) {
            SCOPED_TRACE(name.toStdString());
            ASSERT_FALSE(shown.isNull());
            EXPECT_TRUE(inAppearance(*shown)) << backgroundLightness(*shown);
            // Pictures beside the test program for a look by eye.
            QDir pictures(QDir::current().filePath(QStringLiteral("screenshots")));
            pictures.mkpath(QStringLiteral("."));
            shown->grab().save(pictures.filePath(QStringLiteral("appearance-%1-%2.png").arg(&step - steps.data()).arg(name)));
        }
        // A window opened from now on comes in the same appearance.
        QDialog later(window);
        later.resize(200, 100);
        EXPECT_TRUE(inAppearance(later)) << backgroundLightness(later);
    }
    model->setShowingHistory(false);
}

// The quit shortcut the tray menu shows beside "退出 Quillory" quits from whichever window has the keyboard.
TEST_F(ApplicationScenesTest, TheQuitShortcutQuitsFromEveryWindow)
{
    ASSERT_EQ(scenes->statusMenu().action(StatusMenu::quit)->shortcut(), QKeySequence(QKeySequence::Quit));
    ASSERT_EQ(QKeySequence(QKeySequence::Quit), QKeySequence(Qt::CTRL | Qt::Key_Q));
    scenes->show();
    MainWindow* window = scenes->mainWindow();
    ASSERT_TRUE(test::runUntil([&] { return window->isVisible(); }));

    struct Case {
        const char* name;
        std::function<QWidget*()> open;
    };
    const std::vector<Case> cases {
        { "main window", [&]() -> QWidget* { return window; } },
        { "sign-in sheet", [&]() -> QWidget* {
             model->setAccountRestoring(false);
             model->setShowingLogin(true);
             test::runUntil([&] { return window->loginView()->isVisible(); });
             return window->loginView();
         } },
        { "history window", [&]() -> QWidget* {
             model->setShowingLogin(false);
             scenes->showHistoryWindow();
             test::runUntil([&] { return scenes->historySheet() && scenes->historySheet()->isVisible(); });
             return scenes->historySheet();
         } },
        { "contact sheet", [&]() -> QWidget* {
             model->setShowingHistory(false);
             model->setShowingSettings(true);
             window->content()->settingsPage()->accountSettings()->contactButton()->click();
             test::runUntil([&] { return window->content()->settingsPage()->developerContact() != nullptr; });
             return window->content()->settingsPage()->developerContact();
         } },
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        QWidget* shown = step.open();
        ASSERT_NE(shown, nullptr);
        ASSERT_TRUE(test::runUntil([&] { return shown->isVisible(); }));
        shown->activateWindow();
        test::runUntil([&] { return QApplication::activeWindow() == shown; }, 2000);
        const int before = quits;
        QTest::keyClick(shown->windowHandle(), Qt::Key_Q, Qt::ControlModifier);
        EXPECT_TRUE(test::runUntil([&] { return quits > before; }, 2000));
        EXPECT_EQ(quits, before + 1) << "one press quits once";
        // Q alone quits nothing.
        QTest::keyClick(shown->windowHandle(), Qt::Key_Q);
        test::runFor(50);
        EXPECT_EQ(quits, before + 1);
    }
}

} // namespace
} // namespace sonvela
