#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitleAdjustmentHaloState.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitleView.h"

#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/x11/X11WindowHints.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "support/core/EventLoop.h"
#include "support/desktop/GnomeInterfaceSettings.h"
#include "support/model/ModelHarness.h"
#include "support/windows/CompositingManager.h"
#include "support/windows/PointerDriver.h"
#include "support/windows/ScreenGrab.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace sonvela {
namespace {

using test::CompositingManager;
using test::ModelHarness;
using test::PointerDriver;
using test::ScreenGrab;

const QColor kHaloBackdrop(128, 128, 128);

// An opaque grey window beneath the panel that counts the presses it receives.
class HaloBackdrop : public QWidget {
public:
    explicit HaloBackdrop(QRect geometry)
        : QWidget(nullptr, Qt::FramelessWindowHint)
    {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, kHaloBackdrop);
        setPalette(palette);
        setGeometry(geometry);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The X server's stacking order of the root window's children, bottom to top.
std::vector<xcb_window_t> stackingOrder()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11->connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t* reply = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    std::vector<xcb_window_t> order;
    if (!reply)
        return order;
    const xcb_window_t* children = xcb_query_tree_children(reply);
    order.assign(children, children + xcb_query_tree_children_length(reply));
    std::free(reply);
    return order;
}

int haloWindowCount()
{
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        count += qobject_cast<SubtitleAdjustmentHaloPanel*>(widget) ? 1 : 0;
    return count;
}

class SubtitleAdjustmentHaloTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(compositor.isRunning()) << "xcompmgr did not start";
        model = harness.makeModel();
    }

    SubtitlePanel& makePanel(bool reduceMotion = false)
    {
        SubtitlePanel::Options options;
        options.environment = std::make_shared<DesktopDisplayEnvironment>();
        options.reduceMotion = reduceMotion;
        panel = std::make_unique<SubtitlePanel>(*model, std::move(options));
        return *panel;
    }

    SubtitlePanel& showAdjusting(bool reduceMotion = false)
    {
        SubtitlePanel& shown = makePanel(reduceMotion);
        backdrop = std::make_unique<HaloBackdrop>(shown.geometry().adjusted(-80, -80, 80, 80));
        backdrop->show();
        shown.orderFront();
        model->setIsAdjustingSubtitle(true);
        shown.setAdjustmentMode(true);
        test::runUntil([&] {
            return shown.windowHandle()->isExposed() && backdrop->windowHandle()->isExposed() && shown.adjustmentHaloPanel()
                && shown.adjustmentHaloPanel()->windowHandle()->isExposed();
        });
        test::runFor(300);
        return shown;
    }

    // The halo surrounds the panel by exactly 28 pt on every side and lies directly below it.
    void expectHaloAround(SubtitlePanel& shown, const char* when)
    {
        SubtitleAdjustmentHaloPanel* halo = shown.adjustmentHaloPanel();
        ASSERT_NE(halo, nullptr) << when;
        test::runFor(100);
        EXPECT_EQ(halo->geometry(), shown.geometry().adjusted(-28, -28, 28, 28)) << when;
        EXPECT_EQ(QRectF(halo->geometry()), SubtitleAdjustmentHaloPanel::frameAround(shown.frame())) << when;
        const std::vector<xcb_window_t> order = stackingOrder();
        const auto haloAt = std::find(order.begin(), order.end(), xcb_window_t(halo->winId()));
        const auto panelAt = std::find(order.begin(), order.end(), xcb_window_t(shown.winId()));
        ASSERT_NE(haloAt, order.end()) << when;
        ASSERT_NE(panelAt, order.end()) << when;
        EXPECT_EQ(haloAt + 1, panelAt) << when << ": the halo is not directly below the panel";
    }

    ScreenGrab grab(const QString& name, QRect area)
    {
        ScreenGrab picture(area);
        pictures.emplace_back(name, picture);
        return picture;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            for (const auto& [name, picture] : pictures)
                std::cerr << "screenshot saved: " << picture.save(name).toStdString() << "\n";
        }
        panel.reset();
        backdrop.reset();
    }

    CompositingManager compositor;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SubtitlePanel> panel;
    std::unique_ptr<HaloBackdrop> backdrop;
    std::vector<std::pair<QString, ScreenGrab>> pictures;
};

TEST_F(SubtitleAdjustmentHaloTest, HaloFollowsMoveResizeAndClampingDirectlyBelowThePanel)
{
    SubtitlePanel& shown = showAdjusting();
    expectHaloAround(shown, "shown");
    SubtitleAdjustmentHaloPanel* halo = shown.adjustmentHaloPanel();
    EXPECT_TRUE(X11WindowHints::hasState(*halo->windowHandle(), "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(X11WindowHints::hasState(*halo->windowHandle(), "_NET_WM_STATE_STICKY"));
    EXPECT_TRUE(halo->windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(halo->windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(halo->isActiveWindow());

    // A move gesture: dragging while it runs, the halo follows every step.
    const QPointF start = shown.frame().center();
    shown.gestureDelta(start);
    EXPECT_TRUE(halo->motion().dragging());
    shown.setPanelFrame(shown.frame().translated(-70, -40));
    expectHaloAround(shown, "moved");
    shown.finishGesture();
    EXPECT_FALSE(halo->motion().dragging());
    expectHaloAround(shown, "move finished");

    // A corner resize from the bottom right.
    const QPointF corner = shown.frame().bottomRight();
    shown.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, corner);
    shown.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, corner + QPointF(60, 30));
    EXPECT_TRUE(halo->motion().dragging());
    expectHaloAround(shown, "resizing");
    shown.finishGesture();
    expectHaloAround(shown, "resized");

    // Dragged far off the screen, then clamped back inside on release.
    shown.gestureDelta(start);
    shown.setPanelFrame(shown.frame().translated(3000, 0));
    expectHaloAround(shown, "off screen");
    shown.finishGesture();
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_LE(shown.frame().right(), screen.right() + 1);
    expectHaloAround(shown, "clamped");
    EXPECT_EQ(shown.adjustmentHaloPanel(), halo) << "the halo is kept for the whole adjustment";
}

TEST_F(SubtitleAdjustmentHaloTest, EnteringAndLeavingAdjustmentLeavesNoHaloBehind)
{
    SubtitlePanel& shown = makePanel();
    // Adjustment mode while the panel is hidden makes no halo; the first refresh after showing does.
    shown.hide();
    shown.refreshAdjustmentHalo();
    EXPECT_EQ(shown.adjustmentHaloPanel(), nullptr);
    shown.orderFront();
    const int windowsBefore = int(QGuiApplication::topLevelWindows().size());
    for (int cycle = 0; cycle < 10; ++cycle) {
        model->setIsAdjustingSubtitle(true);
        shown.setAdjustmentMode(true);
        test::runFor(30);
        ASSERT_NE(shown.adjustmentHaloPanel(), nullptr) << cycle;
        EXPECT_TRUE(shown.adjustmentHaloPanel()->isVisible()) << cycle;
        EXPECT_EQ(haloWindowCount(), 1) << cycle;
        model->setIsAdjustingSubtitle(false);
        shown.setAdjustmentMode(false);
        test::drainEventLoop();
        EXPECT_EQ(shown.adjustmentHaloPanel(), nullptr) << cycle;
        EXPECT_EQ(haloWindowCount(), 0) << cycle;
    }
    EXPECT_EQ(int(QGuiApplication::topLevelWindows().size()), windowsBefore);

    // Hiding the panel in adjustment mode removes the halo too.
    model->setIsAdjustingSubtitle(true);
    shown.setAdjustmentMode(true);
    ASSERT_NE(shown.adjustmentHaloPanel(), nullptr);
    shown.hide();
    EXPECT_EQ(shown.adjustmentHaloPanel(), nullptr);
    EXPECT_EQ(haloWindowCount(), 0);
}

TEST_F(SubtitleAdjustmentHaloTest, ClicksOnTheLitBandReachTheWindowBeneath)
{
    SubtitlePanel& shown = showAdjusting();
    const QRect halo = shown.adjustmentHaloPanel()->geometry();
    // Over the light just outside the panel's top edge, and in the halo's outer margin.
    const QPoint points[] = {
        QPoint(shown.geometry().left() + 150, shown.geometry().top() - 4),
        QPoint(halo.left() + 5, halo.center().y()),
    };
    int expected = 0;
    for (QPoint point : points) {
        ASSERT_TRUE(PointerDriver::click(point));
        ++expected;
        EXPECT_TRUE(test::runUntil([&] { return backdrop->presses == expected; }, 3000))
            << "the click at " << point.x() << "," << point.y() << " did not reach the window beneath";
    }
}

// The summed distance from the grey backdrop over a strip just above the panel's top edge round the
// first lobe, where only the halo draws.
int lobeBrightness(const ScreenGrab& picture, const SubtitlePanel& shown)
{
    const QRect strip(shown.geometry().left() + 100, shown.geometry().top() - 10, 120, 8);
    int total = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
        for (int x = strip.left(); x <= strip.right(); ++x) {
            const QColor c = picture.at(QPoint(x, y));
            total += std::abs(c.red() - kHaloBackdrop.red()) + std::abs(c.green() - kHaloBackdrop.green())
                + std::abs(c.blue() - kHaloBackdrop.blue());
        }
    }
    return total;
}

TEST_F(SubtitleAdjustmentHaloTest, ReducedMotionStopsTheTimerAndDraggingDimsTheLight)
{
    SubtitlePanel& shown = showAdjusting();
    SubtitleAdjustmentHaloPanel* halo = shown.adjustmentHaloPanel();
    SubtitleAdjustmentEdge& edge = halo->edge();
    EXPECT_TRUE(edge.isAnimating());
    EXPECT_TRUE(test::runUntil([&] { return edge.time() > 0.2; }, 3000)) << "the clock does not move";

    // The override stops the timer; the still pattern is drawn at clock 0 with the resting intensity.
    halo->motion().setReducedMotionOverride(true);
    EXPECT_FALSE(edge.isAnimating());
    test::runFor(300);
    const QRect area = halo->geometry();
    const int resting = lobeBrightness(grab(QStringLiteral("halo-resting"), area), shown);
    EXPECT_GT(resting, 120 * 8 * 10) << "no light over the first lobe";

    // Dragging with motion allowed: the clock holds still and the light dims towards 0.266.
    halo->motion().setReducedMotionOverride(false);
    EXPECT_TRUE(edge.isAnimating());
    shown.gestureDelta(shown.frame().center());
    const double heldTime = edge.time();
    test::runFor(1200);
    EXPECT_EQ(edge.time(), heldTime);
    EXPECT_NEAR(edge.visualIntensity(), 0.266, 0.002);
    // Stilled again at clock 0 while dim: the same pattern, less bright.
    halo->motion().setReducedMotionOverride(true);
    test::runFor(300);
    const int dimmed = lobeBrightness(grab(QStringLiteral("halo-dragging"), area), shown);
    EXPECT_LT(dimmed, resting * 0.97) << "resting " << resting << ", dragging " << dimmed;
    EXPECT_GT(dimmed, resting * 0.6) << "resting " << resting << ", dragging " << dimmed;

    // The gesture ends: with motion the light brightens back and the clock moves on.
    shown.finishGesture();
    halo->motion().setReducedMotionOverride(std::nullopt);
    EXPECT_TRUE(edge.isAnimating());
    EXPECT_TRUE(test::runUntil([&] { return edge.time() > heldTime + 0.2; }, 3000));
    EXPECT_TRUE(test::runUntil([&] { return std::abs(edge.visualIntensity() - 0.35) < 0.002; }, 3000));

    // The desktop's reduce-motion setting: a new halo runs no timer unless the override says so.
    panel.reset();
    SubtitlePanel& still = showAdjusting(true);
    SubtitleAdjustmentEdge& stillEdge = still.adjustmentHaloPanel()->edge();
    EXPECT_FALSE(stillEdge.isAnimating());
    test::runFor(300);
    EXPECT_EQ(stillEdge.time(), 0);
    still.adjustmentHaloPanel()->motion().setReducedMotionOverride(false);
    EXPECT_TRUE(stillEdge.isAnimating());
}

TEST_F(SubtitleAdjustmentHaloTest, EdgeClockStepsAreCappedAndHidingResetsIt)
{
    double now = 100;
    SubtitleAdjustmentEdge edge(28, nullptr, [&] { return now; });
    edge.advance(now);
    EXPECT_EQ(edge.time(), 0);
    now += 2;
    edge.advance(now);
    EXPECT_NEAR(edge.time(), 0.08, 1e-12) << "a 2 s gap counts as 0.08 s";
    for (int i = 0; i < 200; ++i) {
        now += 1.0 / 30;
        edge.advance(now);
    }
    EXPECT_GE(edge.time(), 0);
    EXPECT_LT(edge.time(), 6);
    EXPECT_NEAR(edge.time(), std::fmod(0.08 + 200.0 / 30, 6), 1e-9);

    // Dragging: the clock stands still and the intensity eases with a time constant of 0.16 s.
    edge.setDragging(true);
    const double held = edge.time();
    now += 0.08;
    edge.advance(now);
    EXPECT_EQ(edge.time(), held);
    EXPECT_NEAR(edge.visualIntensity(), 0.35 + (1 - std::exp(-0.5)) * (0.266 - 0.35), 1e-12);
    edge.setDragging(false);

    // Shown and hidden: everything starts again from clock 0 and intensity 0.35.
    edge.resize(300, 200);
    edge.show();
    EXPECT_TRUE(edge.isAnimating());
    edge.hide();
    EXPECT_FALSE(edge.isAnimating());
    EXPECT_EQ(edge.time(), 0);
    EXPECT_EQ(edge.visualIntensity(), 0.35);
}

// The desktop's reduce-motion setting, switched while the panel is up: the status ring, the caption bubble
// and the edge light stand still as soon as it turns on, and move again when it turns off; an edge light
// made while it is on starts still.
TEST_F(SubtitleAdjustmentHaloTest, WhatMovesFollowsTheDesktopsReducedMotionAsItChanges)
{
    test::GnomeInterfaceSettings desktop;
    if (!desktop.available())
        GTEST_SKIP() << "the GNOME interface schema is not installed";
    desktop.setAnimations(true);
    std::unique_ptr<SubtitlePanelControl> made
        = SubtitlePanel::factory(std::make_shared<DesktopDisplayEnvironment>(), ReducedMotionSetting::desktop())(*model);
    panel.reset(dynamic_cast<SubtitlePanel*>(made.release()));
    ASSERT_NE(panel, nullptr);
    SubtitlePanel& shown = *panel;
    SubtitleView& view = shown.view();
    SubtitleStatusHalo& ring = *view.statusHalo();
    shown.orderFront();
    ASSERT_TRUE(test::runUntil([&] { return shown.windowHandle()->isExposed(); }));
    model->setActivityState(TranslationActivityState::connecting);
    ASSERT_TRUE(test::runUntil([&] { return ring.isAnimating(); }, 3000)) << "the connecting ring orbits";

    const auto lines = [](int count) {
        QList<SubtitleLine> list;
        for (int index = 0; index < count; ++index)
            list.append(SubtitleLine { QString::number(index), QStringLiteral("第 %1 行字幕，长度各不相同。").arg(index).repeated(index + 1), 0, true, 1.0 });
        return list;
    };

    struct Switch {
        const char* name;
        bool reduce;
    };
    for (const Switch& step : { Switch { "turned on", true }, Switch { "turned off", false }, Switch { "on again", true } }) {
        SCOPED_TRACE(step.name);
        desktop.setAnimations(!step.reduce);
        EXPECT_TRUE(test::runUntil([&] { return view.reduceMotion() == step.reduce; }, 5000));
        EXPECT_TRUE(test::runUntil([&] { return ring.isAnimating() != step.reduce; }, 3000)) << "the ring";
        // Text that grows the bubble and then shrinks it: the bubble shrinks at once under reduced motion,
        // over a few frames otherwise.
        model->setSubtitleLines(lines(3));
        test::runFor(50);
        model->setSubtitleLines(lines(1));
        if (step.reduce) {
            test::runFor(100);
            EXPECT_FALSE(view.isAnimating()) << "the bubble";
        } else {
            EXPECT_TRUE(test::runUntil([&] { return view.isAnimating(); }, 3000)) << "the bubble";
        }
    }

    // In adjustment mode the edge light: made still under reduced motion, then switched both ways.
    model->setIsAdjustingSubtitle(true);
    shown.setAdjustmentMode(true);
    ASSERT_TRUE(test::runUntil([&] { return shown.adjustmentHaloPanel() && shown.adjustmentHaloPanel()->isVisible(); }));
    SubtitleAdjustmentEdge& edge = shown.adjustmentHaloPanel()->edge();
    test::runFor(100);
    EXPECT_TRUE(edge.reducedMotionInForce());
    EXPECT_FALSE(edge.isAnimating());
    for (const Switch& step : { Switch { "edge: turned off", false }, Switch { "edge: turned on", true }, Switch { "edge: off again", false } }) {
        SCOPED_TRACE(step.name);
        desktop.setAnimations(!step.reduce);
        EXPECT_TRUE(test::runUntil([&] { return edge.isAnimating() != step.reduce; }, 5000));
        EXPECT_EQ(edge.reducedMotionInForce(), step.reduce);
    }
    const double before = edge.time();
    EXPECT_TRUE(test::runUntil([&] { return edge.time() > before; }, 3000)) << "the edge light's clock runs again";
}

} // namespace
} // namespace sonvela
