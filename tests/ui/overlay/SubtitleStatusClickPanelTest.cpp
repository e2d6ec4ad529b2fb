#include "ui/overlay/SubtitlePanel.h"

#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/x11/X11WindowHints.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"
#include "support/windows/CompositingManager.h"
#include "support/windows/PointerDriver.h"
#include "support/windows/ScreenGrab.h"
#include "support/windows/WindowStack.h"
#include "ui/overlay/SubtitleStatusClickPanel.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/overlay/SubtitleView.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <QAccessible>
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>

namespace sonvela {
namespace {

using test::CompositingManager;
using test::ModelHarness;
using test::PointerDriver;
using test::ScreenGrab;
using test::WindowStack;

// An opaque grey window beneath the panel that counts the presses it receives.
class ClickBackdrop : public QWidget {
public:
    explicit ClickBackdrop(QRect geometry)
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(128, 128, 128));
        setPalette(palette);
        setGeometry(geometry);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// A scripted session: counts starts and stops and reports them through the model's running flag.
struct ScriptedSession {
    int starts = 0;
    int stops = 0;
    AppModel* model = nullptr;

    QCoro::Task<void> start()
    {
        ++starts;
        model->setRunning(true);
        co_return;
    }
    QCoro::Task<void> stop()
    {
        ++stops;
        model->setRunning(false);
        co_return;
    }
};

class SubtitleStatusClickPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(compositor.isRunning()) << "xcompmgr did not start";
        // The model makes the panel as the application does, so its own refresh calls reach it.
        AppModel::Options options = harness.options();
        options.panelFactory = [this](AppModel& owner) -> std::unique_ptr<SubtitlePanelControl> {
            SubtitlePanel::Options panelOptions;
            panelOptions.environment = std::make_shared<DesktopDisplayEnvironment>();
            panelOptions.startTranslation = [this] { return session.start(); };
            panelOptions.stopTranslation = [this] { return session.stop(); };
            return std::make_unique<SubtitlePanel>(owner, std::move(panelOptions));
        };
        model = std::make_unique<AppModel>(options);
        session.model = model.get();
    }

    SubtitlePanel& showPanel()
    {
        model->prepareOverlay();
        panel = dynamic_cast<SubtitlePanel*>(model->overlay());
        EXPECT_NE(panel, nullptr);
        backdrop = std::make_unique<ClickBackdrop>(panel->geometry().adjusted(-40, -40, 40, 40));
        backdrop->show();
        panel->orderFront();
        test::runUntil([this] {
            return panel->windowHandle()->isExposed() && backdrop->windowHandle()->isExposed()
                && panel->statusClickPanel().windowHandle() && panel->statusClickPanel().windowHandle()->isExposed();
        });
        test::runFor(300);
        return *panel;
    }

    SubtitleStatusClickTarget& target() const { return panel->statusClickPanel().target(); }
    QRect clickArea() const { return panel->statusClickPanel().geometry(); }

    // The menu a right-click at `point` opens, or null.
    QMenu* rightClick(QPoint point)
    {
        // A popup still open, or just closed, would take the press that is meant for the click panel.
        test::runUntil([] { return QApplication::activePopupWidget() == nullptr; }, 2000);
        test::runFor(200);
        QMenu* opened = nullptr;
        const QMetaObject::Connection connection
            = QObject::connect(&target(), &SubtitleStatusClickTarget::menuOpened, [&](QMenu* menu) { opened = menu; });
        PointerDriver::moveTo(point);
        PointerDriver::run({QStringLiteral("click"), QStringLiteral("3")});
        test::runUntil([&] { return opened != nullptr; }, 5000);
        QObject::disconnect(connection);
        return opened;
    }

    static bool doubleClick(QPoint point)
    {
        return PointerDriver::moveTo(point)
            && PointerDriver::run({QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"),
                QStringLiteral("--delay"), QStringLiteral("80"), QStringLiteral("1")});
    }

    void TearDown() override
    {
        if (HasFailure() && panel) {
            const ScreenGrab picture(panel->geometry().adjusted(-20, -20, 20, 20));
            std::cerr << "screenshot saved: " << picture.save(QStringLiteral("status-click")).toStdString() << "\n";
        }
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
        // The next case starts on the first desktop.
        if (WindowStack::currentDesktop().value_or(0) != 0)
            WindowStack::switchDesktop(0);
        model.reset();
        backdrop.reset();
    }

    CompositingManager compositor;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    ScriptedSession session;
    SubtitlePanel* panel = nullptr;
    std::unique_ptr<ClickBackdrop> backdrop;
};

TEST_F(SubtitleStatusClickPanelTest, ClickPanelLiesOverTheRingAndFollowsThePanel)
{
    SubtitlePanel& shown = showPanel();
    const QRectF ring = SubtitleStatusLayout::rect(shown.frame(), shown.currentMaxRows(), shown.currentFontSize());
    EXPECT_EQ(clickArea(), ring.toRect());
    EXPECT_EQ(shown.statusInteractionFrame(), ring);
    // Where the view draws the ring.
    const SubtitleStatusHalo* halo = shown.view().statusHalo();
    EXPECT_TRUE(halo->isVisible());
    EXPECT_EQ(QRect(halo->mapToGlobal(QPoint(0, 0)), halo->size()), clickArea());
    EXPECT_TRUE(target().menuEnabled());
    EXPECT_TRUE(target().doubleClickEnabled());
    EXPECT_FALSE(panel->statusClickPanel().windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(X11WindowHints::hasState(*panel->statusClickPanel().windowHandle(), "_NET_WM_STATE_STICKY"));

    // The panel moves: the click panel follows at once.
    shown.setPanelFrame(shown.frame().translated(-30, -12));
    EXPECT_EQ(clickArea(), SubtitleStatusLayout::rect(shown.frame(), shown.currentMaxRows(), shown.currentFontSize()).toRect());

    // The light effect at 125 %: 55 × 25 pt, 44 pt from the left, 10 pt above the text rows' viewport.
    model->setAuralumeSize(AuralumeSize::percent125);
    model->setAuralumeEnabled(true);
    const double viewport = SubtitleStatusLayout::viewportHeight(shown.currentMaxRows(), shown.currentFontSize());
    const QRectF frame = shown.frame();
    EXPECT_EQ(QRectF(clickArea()), QRectF(frame.left() + 44, frame.bottom() - viewport - 10 - 25, 55, 25));
    EXPECT_FALSE(shown.view().statusHalo()->isVisible());
    model->setAuralumeEnabled(false);
    EXPECT_TRUE(shown.view().statusHalo()->isVisible());

    // Adjustment mode and a hidden panel hide it and switch both actions off.
    model->setIsAdjustingSubtitle(true);
    EXPECT_TRUE(shown.adjustmentActive());
    EXPECT_FALSE(panel->statusClickPanel().isVisible());
    EXPECT_FALSE(target().menuEnabled());
    EXPECT_FALSE(target().doubleClickEnabled());
    EXPECT_FALSE(shown.statusInteractionFrame());
    model->setIsAdjustingSubtitle(false);
    EXPECT_TRUE(panel->statusClickPanel().isVisible());
    shown.hide();
    EXPECT_FALSE(panel->statusClickPanel().isVisible());
    EXPECT_FALSE(target().menuEnabled());
}

TEST_F(SubtitleStatusClickPanelTest, RealDoubleClickEntersAdjustmentWhileAClickBesideItPassesThrough)
{
    showPanel();
    const QRect area = clickArea();
    // One point left of the click panel: the subtitle panel lets it through to the window beneath.
    ASSERT_TRUE(PointerDriver::click(QPoint(area.left() - 1, area.center().y())));
    EXPECT_TRUE(test::runUntil([this] { return backdrop->presses == 1; }, 3000)) << "the click beside did not pass through";
    EXPECT_FALSE(model->isAdjustingSubtitle());

    // The preference off: the double-click does nothing, and reaches nothing beneath either.
    model->setDoubleClickSubtitleAdjustment(false);
    EXPECT_FALSE(target().doubleClickEnabled());
    EXPECT_TRUE(target().menuEnabled());
    ASSERT_TRUE(doubleClick(area.center()));
    test::runFor(300);
    EXPECT_FALSE(model->isAdjustingSubtitle());
    EXPECT_EQ(backdrop->presses, 1);

    // The preference on: a real double-click on the ring enters adjustment mode.
    model->setDoubleClickSubtitleAdjustment(true);
    EXPECT_TRUE(target().doubleClickEnabled());
    ASSERT_TRUE(doubleClick(area.center()));
    EXPECT_TRUE(test::runUntil([this] { return model->isAdjustingSubtitle(); }, 3000));
    EXPECT_EQ(backdrop->presses, 1) << "the double-click went through the click panel";
}

TEST_F(SubtitleStatusClickPanelTest, RingAnswersOnEveryDesktopAfterAnAdjustmentRoundTrip)
{
    SubtitlePanel& shown = showPanel();
    const xcb_window_t panelWindow = xcb_window_t(shown.winId());
    const xcb_window_t clickWindow = xcb_window_t(panel->statusClickPanel().winId());
    // Without a window manager there is one desktop; the round trips still hold there.
    const bool desktops = WindowStack::managerRuns();
    const auto onTop = [&] {
        return panel->statusClickPanel().isVisible() && WindowStack::viewable(panelWindow) && WindowStack::viewable(clickWindow)
            && WindowStack::position(clickWindow) == WindowStack::position(panelWindow) + 1;
    };
    for (const unsigned desktop : {1u, 0u}) {
        if (desktops) {
            ASSERT_TRUE(WindowStack::switchDesktop(desktop)) << desktop;
        }
        // An adjustment round trip on this desktop shows the click panel again.
        model->setIsAdjustingSubtitle(true);
        test::runFor(200);
        model->setIsAdjustingSubtitle(false);
        ASSERT_TRUE(test::runUntil(onTop, 3000))
            << desktop << ": " << WindowStack::describe({{"panel", panelWindow}, {"click panel", clickWindow}});
        std::cout << "desktop " << desktop << ": " << WindowStack::describe({{"panel", panelWindow}, {"click panel", clickWindow}})
                  << "\n";
        const std::vector<xcb_window_t> managed = WindowStack::managedStacking();
        EXPECT_EQ(std::find(managed.begin(), managed.end(), clickWindow), managed.end()) << "the manager took the click panel";

        // A real double-click on the ring there enters adjustment mode again.
        ASSERT_TRUE(doubleClick(clickArea().center()));
        EXPECT_TRUE(test::runUntil([this] { return model->isAdjustingSubtitle(); }, 3000)) << desktop;
        model->setIsAdjustingSubtitle(false);
        ASSERT_TRUE(test::runUntil(onTop, 3000)) << desktop;
        // And a right-click opens its menu.
        QMenu* menu = rightClick(clickArea().center());
        ASSERT_NE(menu, nullptr) << desktop;
        menu->close();
    }
    EXPECT_EQ(backdrop->presses, 0);
}

TEST_F(SubtitleStatusClickPanelTest, RightClickMenuStartsAndStopsThroughTheSession)
{
    showPanel();
    const QPoint centre = clickArea().center();

    // Idle: "开始翻译", enabled; choosing it starts the session.
    QMenu* menu = rightClick(centre);
    ASSERT_NE(menu, nullptr) << "the right-click did not reach the click panel";
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("开始翻译"));
    EXPECT_TRUE(menu->actions().front()->isEnabled());
    EXPECT_TRUE(test::runUntil([&] { return menu->isVisible(); }, 2000));
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_TRUE(test::runUntil([this] { return session.starts == 1; }, 3000));
    EXPECT_TRUE(model->running());
    EXPECT_EQ(backdrop->presses, 0);

    // Running: the text is read afresh, and the item stops the session.
    menu = rightClick(centre);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("停止翻译"));
    menu->actions().front()->trigger();
    menu->close();
    EXPECT_TRUE(test::runUntil([this] { return session.stops == 1; }, 3000));
    EXPECT_FALSE(model->running());

    // Busy: the item is disabled and its action does nothing.
    model->setBusy(true);
    menu = rightClick(centre);
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    menu->close();
    target().toggleTranslation();
    test::runFor(100);
    EXPECT_EQ(session.starts, 1);
    EXPECT_EQ(session.stops, 1);
    model->setBusy(false);

    // A menu built while enabled does nothing once the panel has switched its menu off.
    std::unique_ptr<QMenu> stale(target().translationMenu());
    target().setMenuEnabled(false);
    stale->actions().front()->trigger();
    test::runFor(100);
    EXPECT_EQ(session.starts, 1);
}

TEST_F(SubtitleStatusClickPanelTest, TargetWithoutModelReadsStartAndIsDisabled)
{
    int doubleClicks = 0;
    int toggles = 0;
    SubtitleStatusClickTarget target([&] { ++doubleClicks; },
        [] { return SubtitleStatusClickTarget::TranslationState {false, true}; }, [&] { ++toggles; });
    // Fresh: both flags off.
    EXPECT_FALSE(target.doubleClickEnabled());
    EXPECT_FALSE(target.menuEnabled());
    EXPECT_FALSE(target.performPress());
    target.setMenuEnabled(true);
    std::unique_ptr<QMenu> menu(target.translationMenu());
    EXPECT_EQ(menu->actions().front()->text(), QStringLiteral("开始翻译"));
    EXPECT_FALSE(menu->actions().front()->isEnabled());
    target.toggleTranslation();
    EXPECT_EQ(toggles, 0);
    target.setDoubleClickEnabled(true);
    EXPECT_TRUE(target.performPress());
    EXPECT_EQ(doubleClicks, 1);
    // To assistive technology: a button named and described as such, whose press is the double-click.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&target);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("字幕状态"));
    EXPECT_EQ(accessible->text(QAccessible::Description), QStringLiteral("右键开始或停止翻译；双击调整字幕位置"));
    ASSERT_NE(accessible->actionInterface(), nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(doubleClicks, 2);
    target.setDoubleClickEnabled(false);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(doubleClicks, 2);
}

TEST_F(SubtitleStatusClickPanelTest, RingIsDrawnBesideTheFirstRow)
{
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("字幕"), 2, true, 1.0}});
    SubtitlePanel& shown = showPanel();
    const QRect area = clickArea();
    const ScreenGrab picture(area.adjusted(-4, -4, 4, 4));
    // The idle ring's grey-blue arc on the ring's circle (radius 27.2 of 120 units: 5.44 pt), over the
    // grey backdrop; the centre shows the backdrop.
    const QPoint centre = area.topLeft() + QPoint(12, 12);
    const std::array<double, 3> idle = SubtitleRingMotion::rgb(TranslationActivityState::idle);
    const QColor right = picture.at(centre + QPoint(5, 0));
    EXPECT_GT(right.blue(), right.red()) << right.red() << "," << right.green() << "," << right.blue();
    EXPECT_NEAR(right.blue(), idle[2] * 255, 24);
    const QColor middle = picture.at(centre);
    EXPECT_NEAR(middle.red(), 128, 4);
    EXPECT_NEAR(middle.blue(), 128, 4);
    // Connecting turns it blue.
    model->setActivityState(TranslationActivityState::connecting);
    test::runFor(600);
    const ScreenGrab later(area.adjusted(-4, -4, 4, 4));
    const int blue = later.count(area, [](QColor c) { return c.blue() > 200 && c.red() < 140; });
    EXPECT_GT(blue, 10);
    EXPECT_TRUE(shown.view().statusHalo()->isAnimating());
}

} // namespace
} // namespace sonvela
