#include "ui/shell/ApplicationScenes.h"

#include "app/model/AppModel.h"
#include "app/session/ModelAccountFlow.h"
#include "app/session/SessionController.h"
#include "core/async/TaskSpawner.h"
#include "platform/dbus/ReopenChannel.h"
#include "platform/desktop/ColorSchemeSetting.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/core/EventLoop.h"
#include "support/dbus/PrivateSessionBus.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"
#include "support/windows/OtherProgramWindow.h"
#include "support/windows/PointerDriver.h"
#include "support/windows/WindowStack.h"
#include "ui/history/SubtitleHistorySheet.h"
#include "ui/mainwindow/LoginView.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QMenu>
#include <QProcess>
#include <QSignalSpy>
#include <QWindow>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <iostream>
#include <string>
#include <vector>

// The main window brought back to the user on the desktops users run (no manager, openbox, xfwm4): from
// minimised and from another desktop, by every path that asks for it, and the quit keys from a window a
// modal sheet blocks, pressed on the real keyboard of the X server.

namespace sonvela {
namespace {

using test::PointerDriver;
using test::WindowStack;

// The private session bus of the reopen requests is the program's, set up in ApplicationScenesTest.cpp.

xcb_window_t idOf(QWidget& window)
{
    return xcb_window_t(window.winId());
}

class ApplicationScenesWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts on the first desktop, as the user would.
        if (WindowStack::currentDesktop().value_or(0) != 0)
            WindowStack::switchDesktop(0);
        AppModel::Options modelOptions = harness.options(false, preferences);
        modelOptions.panelFactory = [](AppModel&) { return std::make_unique<test::RecordingSubtitlePanel>(); };
        model = std::make_unique<AppModel>(modelOptions);
        model->setAccountRestoring(false);
        // The session controller as the application has it; signed out, its start asks for the sign-in.
        SessionController::Options sessionOptions;
        sessionOptions.account = std::make_shared<ModelAccountFlow>(model.get());
        session = std::make_unique<SessionController>(model.get(), std::move(sessionOptions));
        makeScenes();
    }

    // The scenes and the status indicator's click target over the test's model.
    void makeScenes()
    {
        ApplicationScenes::Options options;
        options.preferences = preferences;
        options.quit = [this] { ++quits; };
        options.mainWindow.reducedMotion = ReducedMotionSetting::fixed(false);
        options.mainWindow.colorScheme = ColorSchemeSetting::fixed(false);
        options.mainWindow.session.start = [this] { return session->start(); };
        options.mainWindow.session.stop = [this] { return session->stop(); };
        scenes = std::make_unique<ApplicationScenes>(model.get(), options);
        // The status indicator's click target with the panel's own wiring of its menu item.
        ring = std::make_unique<SubtitleStatusClickTarget>(
            [] {},
            [this] { return SubtitleStatusClickTarget::TranslationState {model->running(), model->busy()}; },
            [this] {
                if (model->busy())
                    return;
                spawnTask(model.get(), [this](CancellationToken) { return session->start(); });
            });
        ring->setMenuEnabled(true);
    }

    void TearDown() override
    {
        if (HasFailure() && scenes) {
            const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
            scenes->mainWindow()->grab().save(QDir::current().filePath(QStringLiteral("%1.%2.png").arg(info->test_suite_name(), info->name())));
        }
        ring.reset();
        scenes.reset();
        session.reset();
        test::drainEventLoop();
        model.reset();
        if (WindowStack::currentDesktop().value_or(0) != 0)
            WindowStack::switchDesktop(0);
    }

    MainWindow& window() const { return *scenes->mainWindow(); }

    // New scenes with the main window shown, mapped and active with no sheet over it: each path starts from
    // the same place, whatever the one before left.
    void showPlainMainWindow()
    {
        ring.reset();
        scenes.reset();
        test::drainEventLoop();
        model->setShowingHistory(false);
        model->setShowingSettings(false);
        model->setShowingLogin(false);
        makeScenes();
        scenes->show();
        ASSERT_TRUE(test::runUntil([&] {
            return window().isVisible() && !window().isMinimized() && WindowStack::viewable(idOf(window()))
                && QApplication::activeWindow() == &window()
                && (!WindowStack::managerRuns() || WindowStack::activeWindow() == idOf(window()));
        }, 5000)) << describe();
        // The manager has answered every request about the window before the user does anything else
        // (a request it takes up late would undo the minimising or the desktop switch that follows).
        test::runFor(500);
    }

    // Whether the window is before the user: Qt's view (shown, not minimised), the server's (viewable)
    // and, under a manager, its (a normal window on the desktop the user is on).
    static bool beforeUser(QWidget& shown)
    {
        if (!shown.isVisible() || shown.isMinimized() || !WindowStack::viewable(idOf(shown)))
            return false;
        if (!WindowStack::managerRuns())
            return true;
        const std::optional<unsigned> desktop = WindowStack::desktopOf(idOf(shown));
        return WindowStack::wmState(idOf(shown)) == 1u
            && (!desktop || *desktop == 0xFFFFFFFFu || desktop == WindowStack::currentDesktop());
    }

    std::string describe() const
    {
        const auto text = [](const std::optional<unsigned>& value) {
            return value ? std::to_string(*value) : std::string("-");
        };
        MainWindow& shown = *scenes->mainWindow();
        std::string line = "main window: visible " + std::to_string(shown.isVisible()) + ", minimised "
            + std::to_string(shown.isMinimized()) + ", viewable " + std::to_string(WindowStack::viewable(idOf(shown)))
            + ", WM_STATE " + text(WindowStack::wmState(idOf(shown))) + ", desktop " + text(WindowStack::desktopOf(idOf(shown)))
            + "; current desktop " + text(WindowStack::currentDesktop()) + "; active window ";
        QWidget* active = QApplication::activeWindow();
        line += active ? active->objectName().toStdString() + "/" + active->metaObject()->className() : std::string("none");
        const xcb_window_t focus = WindowStack::inputFocus();
        line += "; keyboard focus on the X server: ";
        line += focus == idOf(shown) ? "main window"
            : focus == idOf(*shown.loginView())   ? "sign-in sheet"
                                                  : "0x" + QString::number(focus, 16).toStdString();
        return line;
    }

    test::ModelHarness harness;
    std::shared_ptr<PreferenceStore> preferences = harness.openStore();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SessionController> session;
    std::unique_ptr<ApplicationScenes> scenes;
    std::unique_ptr<SubtitleStatusClickTarget> ring;
    int quits = 0;
};

// A way the user asks for the main window, and the window that must then be in front of them, active.
struct Path {
    const char* name;
    std::function<void()> take;
    std::function<QWidget*()> front;
};

std::vector<Path> pathsOf(ApplicationScenes& scenes, AppModel& model, SubtitleStatusClickTarget& ring)
{
    StatusMenu& menu = scenes.statusMenu();
    MainWindow* window = scenes.mainWindow();
    return {
        {"a second start", [] { ReopenChannel::post(::getpid()); }, [window]() -> QWidget* { return window; }},
        {"a click on the tray icon", [&menu] { Q_EMIT menu.trayIcon()->activated(QSystemTrayIcon::Trigger); },
            [window]() -> QWidget* { return window; }},
        {"the tray menu's 显示主窗口", [&menu] { menu.action(StatusMenu::showMainWindow)->trigger(); },
            [window]() -> QWidget* { return window; }},
        {"the tray menu's 字幕记录", [&menu] { menu.action(StatusMenu::history)->trigger(); },
            [&scenes]() -> QWidget* { return scenes.historySheet(); }},
        {"the tray menu's 设置…", [&menu] { menu.action(StatusMenu::settings)->trigger(); },
            [window, &model]() -> QWidget* { return model.showingSettings() ? window : nullptr; }},
        {"the ring's 开始翻译 signed out", [&ring] {
             std::unique_ptr<QMenu> shown(ring.translationMenu());
             ASSERT_EQ(shown->actions().size(), 1);
             ASSERT_EQ(shown->actions().first()->text(), QStringLiteral("开始翻译"));
             shown->actions().first()->trigger();
         },
            [window, &model]() -> QWidget* { return model.showingLogin() ? window->loginView() : nullptr; }},
    };
}

// Where the main window is when the user asks for it.
enum class Away { minimised, otherDesktop, minimisedOnOtherDesktop };

const char* nameOf(Away away)
{
    switch (away) {
    case Away::minimised:
        return "minimised";
    case Away::otherDesktop:
        return "on another desktop";
    case Away::minimisedOnOtherDesktop:
        return "minimised on another desktop";
    }
    return "";
}

TEST_F(ApplicationScenesWindowTest, EveryPathBringsTheMainWindowBackFromMinimisedAndFromAnotherDesktop)
{
    ASSERT_TRUE(test::PrivateSessionBusEnvironment::isRunning());
    ASSERT_FALSE(model->showingLogin());
    const bool desktops = WindowStack::managerRuns() && WindowStack::desktopCount() >= 2;
    std::vector<Away> aways {Away::minimised};
    if (desktops)
        aways.insert(aways.end(), {Away::otherDesktop, Away::minimisedOnOtherDesktop});
    else
        std::cout << "no desktops to switch between here: the minimised window only\n";

    const std::size_t pathCount = pathsOf(*scenes, *model, *ring).size();
    for (const Away away : aways) {
        for (std::size_t index = 0; index < pathCount; ++index) {
            showPlainMainWindow();
            if (HasFatalFailure())
                return;
            const Path path = pathsOf(*scenes, *model, *ring)[index];
            SCOPED_TRACE(std::string(nameOf(away)) + ", " + path.name);
            const xcb_window_t main = idOf(window());
            std::optional<unsigned> userDesktop = WindowStack::currentDesktop();
            if (away != Away::otherDesktop) {
                ASSERT_TRUE(WindowStack::minimise(main)) << describe();
            }
            ASSERT_TRUE(test::runUntil([&] { return away == Away::otherDesktop || window().isMinimized(); }))
                << "Qt did not see the window minimised: " << describe();
            if (away != Away::minimised) {
                // The user goes to another desktop; the window stays on the one it was on.
                const unsigned other = (userDesktop.value_or(0) + 1) % WindowStack::desktopCount();
                ASSERT_TRUE(WindowStack::switchDesktop(other));
                userDesktop = other;
                ASSERT_NE(WindowStack::desktopOf(main), userDesktop);
            }

            path.take();
            QWidget* front = nullptr;
            const bool back = test::runUntil([&] {
                front = path.front();
                return front && beforeUser(window()) && beforeUser(*front) && QApplication::activeWindow() == front
                    && (!WindowStack::managerRuns() || WindowStack::activeWindow() == idOf(*front));
            }, 5000);
            EXPECT_TRUE(back) << describe() << "; in front: " << (front ? front->metaObject()->className() : "nothing");
            EXPECT_EQ(WindowStack::currentDesktop(), userDesktop) << "the user was taken to another desktop";
            if (WindowStack::managerRuns() && front) {
                EXPECT_EQ(WindowStack::activeWindow(), idOf(*front)) << "the manager's active window";
            }
            std::cout << nameOf(away) << ", " << path.name << ": " << (back ? "back" : "NOT back") << "; " << describe() << "\n";
            EXPECT_EQ(quits, 0);
        }
    }
}

// At a signed-out start the sign-in sheet is up, modal over the main window. Minimised with it (a window
// manager minimises the sheet along), the window comes back with the sheet over it, active. Without a
// manager the sheet stays before the user when the window is minimised; a click on the tray icon then
// activates the application, which brings the window back under its sheet too.
TEST_F(ApplicationScenesWindowTest, AMinimisedWindowComesBackWithItsSignInSheetOverIt)
{
    ASSERT_TRUE(test::PrivateSessionBusEnvironment::isRunning());
    const auto pathsOf = [this] {
        StatusMenu& menu = scenes->statusMenu();
        return std::vector<Path> {
            {"a second start", [] { ReopenChannel::post(::getpid()); }, {}},
            {"the tray menu's 显示主窗口", [&menu] { menu.action(StatusMenu::showMainWindow)->trigger(); }, {}},
            {"a click on the tray icon", [&menu] { Q_EMIT menu.trayIcon()->activated(QSystemTrayIcon::Trigger); }, {}},
        };
    };
    const std::size_t pathCount = pathsOf().size();
    for (std::size_t index = 0; index < pathCount; ++index) {
        showPlainMainWindow();
        if (HasFatalFailure())
            return;
        const Path path = pathsOf()[index];
        SCOPED_TRACE(path.name);
        LoginView* sheet = window().loginView();
        model->setShowingLogin(true);
        ASSERT_TRUE(test::runUntil([&] {
            return sheet->isVisible() && QApplication::activeWindow() == sheet
                && (!WindowStack::managerRuns() || WindowStack::activeWindow() == idOf(*sheet));
        })) << describe();
        test::runFor(500);
        ASSERT_TRUE(WindowStack::minimise(idOf(window()))) << describe();
        ASSERT_TRUE(test::runUntil([&] { return window().isMinimized(); })) << describe();

        path.take();
        const bool back = test::runUntil([&] {
            return beforeUser(window()) && beforeUser(*sheet) && QApplication::activeWindow() == sheet;
        }, 5000);
        EXPECT_TRUE(back) << describe();
        std::cout << "minimised under the sign-in sheet, " << path.name << ": " << (back ? "back" : "NOT back") << "; "
                  << describe() << "\n";
        EXPECT_TRUE(model->showingLogin());
    }
    EXPECT_EQ(quits, 0);
}

// The tray-click rule: with the main window before the user the click is left to the windows; minimised
// or on another desktop the window is not before the user, and the click brings it back.
TEST_F(ApplicationScenesWindowTest, TrayClickCountsAMinimisedWindowAsNotVisible)
{
    std::vector<Away> aways {Away::minimised};
    if (WindowStack::managerRuns() && WindowStack::desktopCount() >= 2)
        aways.push_back(Away::otherDesktop);
    for (const Away away : aways) {
        SCOPED_TRACE(nameOf(away));
        showPlainMainWindow();
        if (HasFatalFailure())
            return;
        QSignalSpy reopened(&scenes->delegate(), &ApplicationDelegate::reopenMainWindow);
        QSystemTrayIcon* tray = scenes->statusMenu().trayIcon();
        Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
        test::runFor(100);
        EXPECT_EQ(reopened.count(), 0) << "the window before the user was asked for again";

        if (away == Away::minimised) {
            ASSERT_TRUE(WindowStack::minimise(idOf(window())));
            ASSERT_TRUE(test::runUntil([&] { return window().isMinimized(); }));
        } else {
            ASSERT_TRUE(WindowStack::switchDesktop(1));
        }
        Q_EMIT tray->activated(QSystemTrayIcon::Trigger);
        EXPECT_TRUE(test::runUntil([&] { return reopened.count() == 1; }, 2000)) << describe();
        EXPECT_TRUE(test::runUntil([&] { return beforeUser(window()); }, 5000)) << describe();
    }
}

// A click on the tray icon while the main window is before the user but covered by another program's
// window, active, activates the application: the window comes in front of the other one and is active, for
// Qt, the X server's focus and the manager. With the sign-in sheet up, the sheet comes with it, in front,
// active.
TEST_F(ApplicationScenesWindowTest, ATrayClickBringsACoveredMainWindowToTheFront)
{
    struct Case {
        const char* name;
        bool signInSheet;
    };
    for (const Case& c : {Case {"the main window", false}, Case {"the main window with its sign-in sheet", true}}) {
        SCOPED_TRACE(c.name);
        showPlainMainWindow();
        if (HasFatalFailure())
            return;
        LoginView* sheet = window().loginView();
        if (c.signInSheet) {
            model->setShowingLogin(true);
            ASSERT_TRUE(test::runUntil([&] {
                return sheet->isVisible() && QApplication::activeWindow() == sheet
                    && (!WindowStack::managerRuns() || WindowStack::activeWindow() == idOf(*sheet));
            })) << describe();
            // Nothing the application asked of the manager for the sheet comes after the other window.
            ASSERT_TRUE(WindowStack::managerCaughtUp()) << describe();
        }
        QWidget& front = c.signInSheet ? static_cast<QWidget&>(*sheet) : static_cast<QWidget&>(window());
        const xcb_window_t main = idOf(window());

        // Another program's window over the main window (and its sheet), active as the user left it.
        test::OtherProgramWindow other(window().frameGeometry().adjusted(-40, -40, 40, 40), "other-program");
        ASSERT_TRUE(other.isConnected());
        const auto named = [&] {
            return WindowStack::describe({{"main", main}, {"sheet", idOf(*sheet)}, {"other", other.window()}}) + "; " + describe();
        };
        ASSERT_TRUE(test::runUntil([&] { return WindowStack::viewable(other.window()); }, 5000));
        if (WindowStack::managerRuns()) {
            ASSERT_TRUE(WindowStack::activate(other.window()));
        }
        ASSERT_TRUE(test::runUntil([&] {
            return WindowStack::position(other.window()) > WindowStack::position(idOf(front))
                && (!WindowStack::managerRuns()
                    || (WindowStack::activeWindow() == other.window() && QApplication::activeWindow() == nullptr));
        }, 5000)) << named();
        ASSERT_TRUE(beforeUser(window())) << named();

        QSignalSpy reopened(&scenes->delegate(), &ApplicationDelegate::reopenMainWindow);
        Q_EMIT scenes->statusMenu().trayIcon()->activated(QSystemTrayIcon::Trigger);
        const bool inFront = test::runUntil([&] {
            return WindowStack::position(main) > WindowStack::position(other.window())
                && WindowStack::position(idOf(front)) > WindowStack::position(other.window())
                && QApplication::activeWindow() == &front && WindowStack::inputFocus() == idOf(front)
                && (!WindowStack::managerRuns() || WindowStack::activeWindow() == idOf(front));
        }, 5000);
        EXPECT_TRUE(inFront) << named();
        std::cout << c.name << ", covered, tray click: " << (inFront ? "in front" : "NOT in front") << "; " << named() << "\n";
        EXPECT_EQ(reopened.count(), 0) << "the window before the user was asked for again";
        EXPECT_TRUE(beforeUser(window())) << named();
        EXPECT_EQ(model->showingLogin(), c.signInSheet);
        model->setShowingLogin(false);
    }
    EXPECT_EQ(quits, 0);
}

// Ctrl+Q, pressed on the X server's keyboard (XTest), quits once from the sign-in sheet and from the main
// window it blocks, clicked by the user: Qt drops a key press to a blocked window before any event filter
// sees it.
TEST_F(ApplicationScenesWindowTest, CtrlQOnTheKeyboardQuitsAlsoFromTheWindowTheSignInSheetBlocks)
{
    scenes->show();
    ASSERT_TRUE(test::runUntil([&] { return window().isVisible() && WindowStack::viewable(idOf(window())); }));
    model->setShowingLogin(true);
    LoginView* sheet = window().loginView();
    ASSERT_TRUE(test::runUntil([&] { return sheet->isVisible() && QApplication::activeWindow() == sheet; }, 5000)) << describe();
    ASSERT_TRUE(test::runUntil([&] { return window().geometry().bottom() > sheet->geometry().bottom() + 40; }, 3000));

    struct Case {
        const char* name;
        std::function<void()> focus;
    };
    const std::vector<Case> cases {
        {"the sign-in sheet", [&] { sheet->activateWindow(); }},
        {"the main window under it, clicked", [&] {
             // A point of the main window below the sheet.
             const QRect frame = window().geometry();
             ASSERT_TRUE(PointerDriver::click(QPoint(frame.center().x(), frame.bottom() - 20)));
         }},
    };
    for (const Case& step : cases) {
        SCOPED_TRACE(step.name);
        step.focus();
        test::runFor(500);
        std::cout << step.name << ": " << describe() << "\n";
        const int before = quits;
        QProcess press;
        press.start(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")});
        ASSERT_TRUE(press.waitForFinished(5000));
        ASSERT_EQ(press.exitCode(), 0);
        EXPECT_TRUE(test::runUntil([&] { return quits > before; }, 3000)) << describe();
        test::runFor(200);
        EXPECT_EQ(quits, before + 1) << "one press quits once";
    }
}

} // namespace
} // namespace sonvela
