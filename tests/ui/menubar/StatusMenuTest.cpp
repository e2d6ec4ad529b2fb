#include "ui/menubar/StatusMenu.h"

#include "app/model/AppModel.h"
#include "platform/dbus/StatusNotifierHostWatch.h"
#include "support/core/EventLoop.h"
#include "support/core/MainThreadStallMeter.h"
#include "support/dbus/LoopbackStatusNotifierWatcher.h"
#include "support/dbus/PrivateSessionBus.h"
#include "support/display/RecordingSubtitlePanel.h"
#include "support/model/ModelHarness.h"

#include <QAction>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>
#include <iostream>
#include <optional>
#include <string>

namespace sonvela {
namespace {

using namespace test;

// The tray's StatusNotifierItem watcher is the test's own, on a bus of the program's own.
const auto* const sessionBusEnvironment = ::testing::AddGlobalTestEnvironment(new PrivateSessionBusEnvironment);

class StatusMenuTest : public ::testing::Test {
protected:
    StatusMenuTest()
    {
        AppModel::Options options = harness.options();
        options.panelFactory = [this](AppModel&) {
            auto made = std::make_unique<RecordingSubtitlePanel>();
            panel = made.get();
            return made;
        };
        model = std::make_unique<AppModel>(options);
        model->setAccountRestoring(false);
        StatusMenu::Options menuOptions;
        menuOptions.start = [this]() -> QCoro::Task<void> {
            ++starts;
            co_return;
        };
        menuOptions.stop = [this]() -> QCoro::Task<void> {
            ++stops;
            co_return;
        };
        menu = std::make_unique<StatusMenu>(model.get(), menuOptions);
    }

    // A session can start: the Tencent provider with its three credentials.
    void makeReady()
    {
        model->setProvider(RealtimeProviderID::tencent);
        model->setAppID(QStringLiteral("1250000000"));
        model->setSecretID(QStringLiteral("id"));
        model->setSecretKey(QStringLiteral("key"));
    }

    QString title(StatusMenu::Item item) const { return menu->action(item)->text(); }
    bool enabled(StatusMenu::Item item) const { return menu->action(item)->isEnabled(); }

    ModelHarness harness;
    RecordingSubtitlePanel* panel = nullptr;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<StatusMenu> menu;
    int starts = 0;
    int stops = 0;
};

TEST_F(StatusMenuTest, TheItemsAreInOrderWithTheirFixedTitles)
{
    const QList<QAction*> actions = menu->menu()->actions();
    ASSERT_EQ(actions.size(), 10);
    for (const StatusMenu::Item divider : { StatusMenu::divider1, StatusMenu::divider2, StatusMenu::divider3 })
        EXPECT_TRUE(actions[divider]->isSeparator());
    EXPECT_FALSE(enabled(StatusMenu::stateLine)) << "the state line cannot be chosen";
    EXPECT_EQ(title(StatusMenu::showMainWindow), QStringLiteral("显示主窗口"));
    EXPECT_EQ(title(StatusMenu::history), QStringLiteral("字幕记录"));
    EXPECT_EQ(title(StatusMenu::settings), QStringLiteral("设置…"));
    EXPECT_EQ(title(StatusMenu::quit), QStringLiteral("退出 Quillory"));
    EXPECT_EQ(menu->action(StatusMenu::quit)->shortcut(), QKeySequence(QKeySequence::Quit));
    for (const StatusMenu::Item item : { StatusMenu::showMainWindow, StatusMenu::adjustSubtitle, StatusMenu::history,
             StatusMenu::settings, StatusMenu::quit })
        EXPECT_TRUE(enabled(item));
}

TEST_F(StatusMenuTest, StateLineStartStopTitleAndIconFollowTheModel)
{
    struct Row {
        const char* name;
        std::function<void()> apply;
        QString state;
        QString startStop;
        bool startStopEnabled;
        StatusIcons::Variant icon;
    };
    const QList<Row> rows = {
        { "signed out", [] {}, QStringLiteral("需要登录"), QStringLiteral("登录账号…"), true, StatusIcons::Variant::idle },
        { "restoring the sign-in, whatever else holds", [&] { model->setAccountRestoring(true); model->setRunning(true); },
            QStringLiteral("正在恢复登录"), QStringLiteral("停止翻译"), true, StatusIcons::Variant::running },
        { "ready", [&] { makeReady(); }, QStringLiteral("未开始"), QStringLiteral("开始翻译"), true, StatusIcons::Variant::idle },
        { "a failed start", [&] { makeReady(); model->setStatus(QStringLiteral("翻译失败：连接被拒绝")); },
            QStringLiteral("连接异常"), QStringLiteral("开始翻译"), true, StatusIcons::Variant::idle },
        { "another status text", [&] { makeReady(); model->setStatus(QStringLiteral("已停止")); },
            QStringLiteral("未开始"), QStringLiteral("开始翻译"), true, StatusIcons::Variant::idle },
        { "starting", [&] { makeReady(); model->setBusy(true); },
            QStringLiteral("正在启动"), QStringLiteral("开始翻译"), false, StatusIcons::Variant::idle },
        { "starting while signed out", [&] { model->setBusy(true); },
            QStringLiteral("正在启动"), QStringLiteral("开始翻译"), false, StatusIcons::Variant::idle },
        { "running", [&] { makeReady(); model->setRunning(true); },
            QStringLiteral("正在翻译"), QStringLiteral("停止翻译"), true, StatusIcons::Variant::running },
        { "paused for silence", [&] { makeReady(); model->setRunning(true); model->setSilencePaused(true); },
            QStringLiteral("静音暂停 · 有声音自动继续"), QStringLiteral("停止翻译"), true, StatusIcons::Variant::silencePaused },
        { "stopping", [&] { makeReady(); model->setRunning(true); model->setBusy(true); },
            QStringLiteral("正在翻译"), QStringLiteral("停止翻译"), false, StatusIcons::Variant::running },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        model->setProvider(RealtimeProviderID::sonvela);
        model->setAccountRestoring(false);
        model->setRunning(false);
        model->setBusy(false);
        model->setSilencePaused(false);
        model->setStatus(QStringLiteral("准备就绪"));
        row.apply();
        EXPECT_EQ(menu->stateLabel(), row.state);
        EXPECT_EQ(title(StatusMenu::stateLine), QStringLiteral("Quillory · ") + row.state);
        EXPECT_EQ(title(StatusMenu::startStop), row.startStop);
        EXPECT_EQ(enabled(StatusMenu::startStop), row.startStopEnabled);
        EXPECT_EQ(menu->iconVariant(), row.icon);
        EXPECT_EQ(menu->trayIcon()->icon().cacheKey(), StatusIcons::trayIcon(row.icon).cacheKey());
    }
}

TEST_F(StatusMenuTest, EachCommandActsOnTheModel)
{
    QSignalSpy opened(menu.get(), &StatusMenu::openMainWindowRequested);
    QSignalSpy quits(menu.get(), &StatusMenu::quitRequested);

    // Signed out: the start item asks for the sign-in and opens the main window.
    menu->action(StatusMenu::startStop)->trigger();
    EXPECT_TRUE(model->showingLogin());
    EXPECT_EQ(opened.count(), 1);
    EXPECT_EQ(starts, 0);

    // Ready: the panel comes forward and a start runs; nothing opens the main window.
    makeReady();
    menu->action(StatusMenu::startStop)->trigger();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->calls.contains(QStringLiteral("orderFront")));
    ASSERT_TRUE(runUntil([&] { return starts == 1; }));
    EXPECT_EQ(opened.count(), 1);

    // Running: a stop runs.
    model->setRunning(true);
    menu->action(StatusMenu::startStop)->trigger();
    ASSERT_TRUE(runUntil([&] { return stops == 1; }));
    EXPECT_EQ(starts, 1);

    // Adjustment toggles in the model and its title follows; the main window stays as it is.
    menu->action(StatusMenu::adjustSubtitle)->trigger();
    EXPECT_TRUE(model->isAdjustingSubtitle());
    EXPECT_EQ(title(StatusMenu::adjustSubtitle), QStringLiteral("完成调整字幕栏"));
    menu->action(StatusMenu::adjustSubtitle)->trigger();
    EXPECT_FALSE(model->isAdjustingSubtitle());
    EXPECT_EQ(title(StatusMenu::adjustSubtitle), QStringLiteral("调整字幕栏"));
    EXPECT_EQ(opened.count(), 1);

    menu->action(StatusMenu::showMainWindow)->trigger();
    EXPECT_EQ(opened.count(), 2);
    menu->action(StatusMenu::history)->trigger();
    EXPECT_TRUE(model->showingHistory());
    EXPECT_EQ(opened.count(), 3);
    menu->action(StatusMenu::settings)->trigger();
    EXPECT_TRUE(model->showingSettings());
    EXPECT_EQ(opened.count(), 4);

    // Quitting does not stop the running session first.
    menu->action(StatusMenu::quit)->trigger();
    EXPECT_EQ(quits.count(), 1);
    runFor(20);
    EXPECT_EQ(stops, 1);
    EXPECT_TRUE(model->running());
}

TEST_F(StatusMenuTest, AHistoryWindowSuppliedByTheShellTakesTheHistoryCommand)
{
    int shown = 0;
    StatusMenu::Options options;
    options.showHistory = [&] { ++shown; };
    menu->setOptions(options);
    QSignalSpy opened(menu.get(), &StatusMenu::openMainWindowRequested);
    menu->action(StatusMenu::history)->trigger();
    EXPECT_EQ(shown, 1);
    EXPECT_FALSE(model->showingHistory());
    EXPECT_EQ(opened.count(), 0);
}

// At login the application may start before the desktop's panel that shows StatusNotifierItems: the
// watcher service starts later with its host, or a host registers later with a running watcher. Either way
// the icon registers with the watcher as an item once the host is there (each case runs in a process of its
// own: Qt chooses between an item and an XEmbed icon once for the process).
TEST_F(StatusMenuTest, AStatusNotifierWatcherThatStartsLaterWithItsHostGetsTheIcon)
{
    ASSERT_TRUE(PrivateSessionBusEnvironment::isRunning());
    QSignalSpy noTrayHost(menu.get(), &StatusMenu::noTrayHost);
    menu->show();
    ASSERT_TRUE(runUntil([&] { return noTrayHost.count() == 1; })) << "a tray host runs already";
    LoopbackStatusNotifierWatcher watcher(true);
    ASSERT_TRUE(watcher.isServing());
    EXPECT_TRUE(runUntil([&] { return !watcher.registeredItems().isEmpty(); }, 10000)) << "no item registered";
    EXPECT_TRUE(menu->trayIcon()->isVisible());
    ASSERT_TRUE(watcher.answers());
    EXPECT_EQ(watcher.registeredItems().size(), 1);
    EXPECT_EQ(noTrayHost.count(), 1);
}

TEST_F(StatusMenuTest, AHostRegisteringLaterWithARunningStatusNotifierWatcherGetsTheIcon)
{
    ASSERT_TRUE(PrivateSessionBusEnvironment::isRunning());
    LoopbackStatusNotifierWatcher watcher(false);
    ASSERT_TRUE(watcher.isServing());
    QSignalSpy noTrayHost(menu.get(), &StatusMenu::noTrayHost);
    menu->show();
    ASSERT_TRUE(runUntil([&] { return noTrayHost.count() == 1; })) << "a tray host runs already";
    ASSERT_TRUE(watcher.answers());
    EXPECT_TRUE(watcher.registeredItems().isEmpty()) << "an item registered with no host to show it";
    watcher.registerHost();
    EXPECT_TRUE(runUntil([&] { return !watcher.registeredItems().isEmpty(); }, 10000)) << "no item registered";
    EXPECT_TRUE(menu->trayIcon()->isVisible());
}

// A desktop busy at login: its watcher, already there with its host, answers nothing for a while; or busy
// right after a host registered with it mid-session. The menu never waits for it: the main thread (which
// shows the subtitles) keeps turning, nothing more is said about a missing tray, and the icon registers once
// the watcher answers, whether it is busy for a few seconds or until the test lets it answer after several
// of the menu's questions went unanswered.
// A menu that waited for the watcher would stand still for a question's whole timeout (2 s) each time it
// asked. A loaded machine stretches the main thread's honest stalls too, beyond what the meter can take off:
// the menu hands its match rules to Qt's D-Bus thread and waits for that thread to take them, and a virtual
// machine's host may leave a processor unrun for a tenth of a second or more (a thread spinning on the clock
// sees such gaps with no time on a run queue). The main thread may therefore stand still for at most half a
// question's timeout while the watcher is busy: honest runs beside a load stay well under it, a wait for the
// watcher well over.
class StatusMenuBusyWatcherTest : public StatusMenuTest {
protected:
    static constexpr qint64 mostStallWhileBusyMs = StatusNotifierHostWatch::answerTimeoutMs / 2;

    struct Busy {
        // How long the watcher answers nothing.
        int forMs;
        // When set, the test ends the busy time itself that long after it began.
        std::optional<int> answerAfterMs;
        // The watcher starts without a host, the menu learns so, and then a host registers and the watcher
        // is busy right after its signal.
        bool afterAHostRegisters = false;
    };

    void showWithABusyWatcher(const Busy& busy)
    {
        ASSERT_TRUE(PrivateSessionBusEnvironment::isRunning());
        LoopbackStatusNotifierWatcher watcher(!busy.afterAHostRegisters);
        ASSERT_TRUE(watcher.isServing());
        QSignalSpy noTrayHost(menu.get(), &StatusMenu::noTrayHost);
        if (busy.afterAHostRegisters) {
            menu->show();
            ASSERT_TRUE(runUntil([&] { return noTrayHost.count() == 1; })) << "a tray host runs already";
            watcher.registerHost();
        }
        ASSERT_TRUE(watcher.beBusyFor(busy.forMs));
        QElapsedTimer sinceBusy;
        sinceBusy.start();
        const MainThreadStallMeter stalls;
        if (!busy.afterAHostRegisters)
            menu->show();
        if (busy.answerAfterMs) {
            // The watcher stays silent across several of the menu's questions: a window to watch, not a state to await.
            runFor(*busy.answerAfterMs);
            EXPECT_TRUE(watcher.registeredItems().isEmpty());
            watcher.answerAgain();
        }
        const bool registered = runUntil([&] { return !watcher.registeredItems().isEmpty(); }, busy.answerAfterMs.value_or(busy.forMs) + 10000);
        const qint64 registeredAfterMs = sinceBusy.elapsed();
        // What the main thread owes to the busy watcher is a stall while it was busy, less any time the machine
        // left it waiting for a processor; once the watcher answered, Qt makes the icon with blocking calls of
        // its own to it, which a loaded machine stretches.
        const LoopbackStatusNotifierWatcher::BusyTime busyTime = watcher.lastBusyTime();
        const qint64 longestStallWhileBusyMs = stalls.longestStallWithinMs(busyTime.began, busyTime.ended);
        std::cout << "watcher busy " << busy.answerAfterMs.value_or(busy.forMs) << " ms"
                  << (busy.afterAHostRegisters ? " after a host registered" : " at the start") << ": the icon "
                  << (registered ? "registered after " + std::to_string(registeredAfterMs) + " ms" : std::string("never registered"))
                  << "; the main thread stood still at most " << longestStallWhileBusyMs << " ms while the watcher was busy, "
                  << stalls.longestStallMs() << " ms in all\n";
        EXPECT_TRUE(registered) << "no item registered";
        EXPECT_LT(longestStallWhileBusyMs, mostStallWhileBusyMs) << "the main thread stood still waiting for the busy watcher";
        EXPECT_TRUE(menu->trayIcon()->isVisible());
        EXPECT_EQ(noTrayHost.count(), busy.afterAHostRegisters ? 1 : 0) << "a watcher that had not answered was taken for no tray";
    }
};

TEST_F(StatusMenuBusyWatcherTest, AWatcherBusyForItsFirstSecondsGetsTheIconWithoutTheMainThreadStandingStill)
{
    showWithABusyWatcher({3000, std::nullopt});
}

TEST_F(StatusMenuBusyWatcherTest, AWatcherThatAnswersNothingUntilItIsLetGetsTheIconWithoutTheMainThreadStandingStill)
{
    showWithABusyWatcher({60000, 2 * StatusNotifierHostWatch::answerTimeoutMs + StatusNotifierHostWatch::askAgainMs});
}

TEST_F(StatusMenuBusyWatcherTest, AWatcherBusyRightAfterAHostRegisteredMidSessionGetsTheIconWithoutTheMainThreadStandingStill)
{
    showWithABusyWatcher({3000, std::nullopt, true});
}

} // namespace
} // namespace sonvela
