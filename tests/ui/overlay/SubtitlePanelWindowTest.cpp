#include "ui/overlay/SubtitlePanel.h"

#include "core/base/Uptime.h"
#include "platform/desktop/DesktopDisplayEnvironment.h"
#include "platform/x11/X11WindowHints.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"
#include "support/windows/CompositingManager.h"
#include "support/windows/PointerDriver.h"
#include "support/windows/ScreenGrab.h"
#include "support/windows/StackingFighter.h"
#include "support/windows/WindowStack.h"
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"
#include "ui/overlay/SubtitleStatusClickPanel.h"
#include "ui/overlay/SubtitleFonts.h"
#include "ui/overlay/SubtitleHintBar.h"
#include "app/model/SubtitlePanelFrameRecord.h"
#include "ui/overlay/SubtitleStatusLayout.h"
#include "ui/overlay/SubtitleView.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPushButton>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonvela {
namespace {

using test::CompositingManager;
using test::ModelHarness;
using test::PointerDriver;
using test::ScreenGrab;
using test::WindowStack;

const QColor kWindowBackdrop(128, 128, 128);

// An opaque grey window beneath the panel that counts the presses it receives; frameless unless asked for
// other flags.
class WindowBackdrop : public QWidget {
public:
    explicit WindowBackdrop(QRect geometry, Qt::WindowFlags flags = Qt::FramelessWindowHint)
        : QWidget(nullptr, flags)
    {
        setAutoFillBackground(true);
        QPalette palette;
        palette.setColor(QPalette::Window, kWindowBackdrop);
        setPalette(palette);
        setGeometry(geometry);
    }

    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

bool near(QColor actual, QColor expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QString describe(QColor color)
{
    return QStringLiteral("(%1, %2, %3)").arg(color.red()).arg(color.green()).arg(color.blue());
}

class SubtitlePanelWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (startsComposited()) {
            compositor.emplace();
            ASSERT_TRUE(compositor->isRunning()) << "xcompmgr did not start";
        }
        model = harness.makeModel();
    }

    // Whether the test starts a compositing manager before anything else.
    virtual bool startsComposited() const { return true; }

    // The panel over a backdrop reaching `margin` pixels beyond it on every side.
    SubtitlePanel& showPanel(int margin = 40)
    {
        SubtitlePanel::Options options;
        options.environment = std::make_shared<DesktopDisplayEnvironment>();
        panel = std::make_unique<SubtitlePanel>(*model, std::move(options));
        const QRect area = panel->geometry().adjusted(-margin, -margin, margin, margin);
        backdrop = std::make_unique<WindowBackdrop>(area);
        backdrop->show();
        panel->orderFront();
        test::runUntil([this] { return panel->windowHandle()->isExposed() && backdrop->windowHandle()->isExposed(); });
        test::runFor(400);
        return *panel;
    }

    QPoint global(QPointF local) const { return panel->mapToGlobal(local.toPoint()); }

    // The stacking order of the panel, its companions, the backdrop and `cover`, named, for failure messages.
    std::string describeStack(const QWidget& cover) const
    {
        const auto id = [](const QWidget& widget) { return xcb_window_t(widget.winId()); };
        std::vector<std::pair<std::string, xcb_window_t>> windows {{"panel", id(*panel)},
            {"click panel", id(panel->statusClickPanel())}, {"cover", id(cover)}, {"backdrop", id(*backdrop)}};
        if (panel->adjustmentHaloPanel())
            windows.emplace_back("halo", id(*panel->adjustmentHaloPanel()));
        return WindowStack::describe(windows);
    }

    // Grabs the panel and its surroundings once the screen has settled: the compositor shows the panel's
    // newest frame a moment after it was painted (several moments on a busy machine), and a shrinking
    // bubble eases for a third of a second. Settled: two grabs a tenth of a second apart agree (at most
    // five seconds of waiting). The picture is saved when the test has failed so far.
    ScreenGrab grab(const QString& name)
    {
        const QRect area = panel->geometry().adjusted(-20, -20, 20, 20);
        test::runFor(200);
        ScreenGrab picture(area);
        const double deadline = systemUptime() + 5;
        while (systemUptime() < deadline) {
            test::runFor(100);
            ScreenGrab next(area);
            const bool settled = next.image() == picture.image();
            picture = next;
            if (settled)
                break;
        }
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
        compositor.reset();
    }

    std::optional<CompositingManager> compositor;
    ModelHarness harness;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SubtitlePanel> panel;
    std::unique_ptr<WindowBackdrop> backdrop;
    std::vector<std::pair<QString, ScreenGrab>> pictures;
};

TEST_F(SubtitlePanelWindowTest, GlassCaptionShowsChineseLatinAndMixedRows)
{
    struct Case {
        const char* name;
        QString text;
    };
    const Case cases[] = {
        {"chinese", QStringLiteral("今天我们来聊一聊字幕翻译的体验")},
        {"latin", QStringLiteral("Live subtitles over the desktop")},
        {"mixed", QStringLiteral("这是 Sonvela 的 live 字幕 test")},
    };
    SubtitlePanel& shown = showPanel();
    const SubtitleView& view = shown.view();
    for (const Case& c : cases) {
        model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), c.text, 4, true, 1.0}});
        ASSERT_EQ(view.rows().size(), 1u) << c.name;
        const ScreenGrab picture = grab(QStringLiteral("glass-%1").arg(QLatin1String(c.name)));
        const QRectF block = view.captionBlock();
        const QSizeF bubble = view.bubbleTarget();
        const QRect text = QRectF(block.topLeft() + QPointF(8, 4), QSizeF(bubble.width() - 16, bubble.height() - 8))
                               .toAlignedRect()
                               .translated(shown.geometry().topLeft());
        const int white = picture.count(text, [](QColor color) { return color.red() > 220 && color.blue() > 220; });
        EXPECT_GT(white, 40) << c.name << ": text pixels";

        // Dark, slightly blue glass that still lets the backdrop through.
        const QColor glass = picture.at(global(block.topLeft() + QPointF(bubble.width() - 4, bubble.height() / 2)));
        EXPECT_GT(glass.red(), 15) << c.name << " glass " << describe(glass).toStdString();
        EXPECT_LT(glass.red(), 95) << c.name << " glass " << describe(glass).toStdString();
        EXPECT_GT(glass.blue(), glass.red()) << c.name << " glass " << describe(glass).toStdString();

        // Rounded corner: the bubble's very corner pixel is the backdrop; the panel around the caption is clear.
        EXPECT_TRUE(near(picture.at(global(block.topLeft())), kWindowBackdrop, 6)) << describe(picture.at(global(block.topLeft()))).toStdString();
        EXPECT_TRUE(near(picture.at(global(QPointF(shown.width() / 2.0, 8))), kWindowBackdrop, 2));
    }
}

TEST_F(SubtitlePanelWindowTest, LatinApostropheLeavesNoFullWidthGap)
{
    SubtitlePanel& shown = showPanel();
    const SubtitleView& view = shown.view();
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("today’s"), 7, true, 1.0}});
    ASSERT_EQ(view.rows().size(), 1u);
    const ScreenGrab picture = grab(QStringLiteral("glass-apostrophe"));
    const QRectF block = view.captionBlock();
    const QSizeF bubble = view.bubbleTarget();
    const QRect text = QRectF(block.topLeft() + QPointF(4, 2), QSizeF(bubble.width() - 8, bubble.height() - 4))
                           .toAlignedRect()
                           .translated(shown.geometry().topLeft());
    // Columns that hold any of the white text, left to right; the widest run of empty columns between
    // the first and the last inked one is the widest gap between two glyphs.
    int first = -1;
    int last = -1;
    int widestGap = 0;
    int gap = 0;
    for (int x = text.left(); x <= text.right(); ++x) {
        const bool inked = picture.count(QRect(x, text.top(), 1, text.height()),
                               [](QColor color) { return color.red() > 200 && color.blue() > 200; })
            > 0;
        if (!inked) {
            ++gap;
            continue;
        }
        if (first < 0)
            first = x;
        else
            widestGap = std::max(widestGap, gap);
        last = x;
        gap = 0;
    }
    ASSERT_GE(first, 0) << "no text drawn";
    const QFont latin = [&] {
        QFont font = SubtitleFonts::rowFont(model->subtitleFontSize());
        font.setFamilies({QStringLiteral("Noto Sans")});
        return font;
    }();
    const double space = QFontMetricsF(latin, SubtitleFonts::measuringDevice()).horizontalAdvance(u' ');
    EXPECT_LT(widestGap, space) << "widest gap " << widestGap << " px, Latin space " << space << " px";
    // The word is set at its Latin width, not widened by a full-width apostrophe.
    const double word = QFontMetricsF(latin, SubtitleFonts::measuringDevice()).horizontalAdvance(QStringLiteral("today’s"));
    EXPECT_LT(last - first + 1, word + 2);
}

TEST_F(SubtitlePanelWindowTest, TransparencyOfTheGlassFollowsTheModel)
{
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("透明度测试 opacity"), 0, true, 1.0}});
    SubtitlePanel& shown = showPanel();
    const QRectF block = shown.view().captionBlock();
    const QSizeF bubble = shown.view().bubbleTarget();
    const QPoint probe = global(block.topLeft() + QPointF(bubble.width() - 4, bubble.height() / 2));

    model->setSubtitleBackgroundTransparency(0);
    const QColor opaque = grab(QStringLiteral("transparency-0")).at(probe);
    model->setSubtitleBackgroundTransparency(45);
    const QColor lighter = grab(QStringLiteral("transparency-45")).at(probe);
    model->setSubtitleBackgroundTransparency(100);
    const QColor invisible = grab(QStringLiteral("transparency-100")).at(probe);
    EXPECT_LT(opaque.red(), lighter.red()) << describe(opaque).toStdString() << " " << describe(lighter).toStdString();
    EXPECT_LT(lighter.red(), kWindowBackdrop.red());
    EXPECT_TRUE(near(invisible, kWindowBackdrop, 2)) << describe(invisible).toStdString();
}

TEST_F(SubtitlePanelWindowTest, AdjustmentModeShowsSamplePlateHandlesAndHintBar)
{
    SubtitlePanel& shown = showPanel();
    const SubtitleView& view = shown.view();
    const QPoint handleCentre = global(view.handleRect(SubtitleResizeCorner::topLeading).center());
    EXPECT_TRUE(near(grab(QStringLiteral("idle")).at(handleCentre), kWindowBackdrop, 2));
    EXPECT_TRUE(view.rows().empty());

    model->setIsAdjustingSubtitle(true);
    shown.setAdjustmentMode(true);
    ASSERT_EQ(view.rows().size(), 1u);
    EXPECT_EQ(view.rows()[0].text, QStringLiteral("字幕从这里开始，换行后向下接续。"));
    const ScreenGrab picture = grab(QStringLiteral("adjusting"));

    const QRectF block = view.captionBlock();
    // Black plate at opacity 0.72 over the grey backdrop.
    const QColor plate = picture.at(global(QPointF(block.right() - 6, block.center().y())));
    EXPECT_TRUE(near(plate, QColor(36, 36, 36), 6)) << describe(plate).toStdString();
    const QRect text = QRectF(block.topLeft() + QPointF(8, 4), QSizeF(view.rows()[0].width, view.rows().size() * SubtitleStatusLayout::lineHeight(20)))
                           .toAlignedRect()
                           .translated(shown.geometry().topLeft());
    EXPECT_GT(picture.count(text, [](QColor color) { return color.red() > 220; }), 40);

    for (SubtitleResizeCorner corner : {SubtitleResizeCorner::topLeading, SubtitleResizeCorner::topTrailing,
             SubtitleResizeCorner::bottomLeading, SubtitleResizeCorner::bottomTrailing}) {
        const QColor handle = picture.at(global(view.handleRect(corner).center()));
        EXPECT_TRUE(near(handle, QColor(99, 64, 133), 8)) << int(corner) << " " << describe(handle).toStdString();
    }
    ASSERT_TRUE(view.hintBar()->isVisible());
    const QRect bar = view.hintBar()->geometry();
    EXPECT_EQ(bar.top(), 12);
    EXPECT_EQ(shown.width() - bar.right() - 1, 26);
    // The button's plate, left of its label.
    const QRect buttonRect = view.hintBar()->finishButton()->geometry().translated(bar.topLeft());
    const QColor button = picture.at(global(QPointF(buttonRect.left() + 5, buttonRect.center().y())));
    EXPECT_TRUE(near(button, QColor(107, 87, 133), 8)) << describe(button).toStdString();
}

TEST_F(SubtitlePanelWindowTest, ClicksPassThroughUntilAdjustmentModeWhereDragsMoveThePanel)
{
    SubtitlePanel& shown = showPanel();
    const QPoint inside = global(QPointF(shown.width() / 2.0, shown.height() / 2.0));
    ASSERT_TRUE(PointerDriver::click(inside));
    EXPECT_TRUE(test::runUntil([this] { return backdrop->presses == 1; }, 3000)) << "the click did not reach the window beneath";

    model->setIsAdjustingSubtitle(true);
    shown.setAdjustmentMode(true);
    test::runFor(300);
    const QRectF start = shown.frame();
    ASSERT_TRUE(PointerDriver::moveTo(inside));
    ASSERT_TRUE(PointerDriver::press());
    ASSERT_TRUE(PointerDriver::moveTo(inside + QPoint(5, 0)));
    ASSERT_TRUE(PointerDriver::moveTo(inside + QPoint(55, -20)));
    ASSERT_TRUE(PointerDriver::release());
    test::runFor(200);
    EXPECT_EQ(backdrop->presses, 1) << "the panel let a press through in adjustment mode";
    EXPECT_EQ(shown.frame(), start.translated(50, -20));
    EXPECT_EQ(SubtitlePanelFrameRecord::read(model->preferences()), shown.frame());

    // The finish button ends the mode and clicks pass through again.
    const QPushButton* finish = shown.view().hintBar()->finishButton();
    ASSERT_TRUE(PointerDriver::click(finish->mapToGlobal(finish->rect().center())));
    EXPECT_TRUE(test::runUntil([&] { return !shown.adjustmentActive(); }, 3000));
    EXPECT_FALSE(model->isAdjustingSubtitle());
    ASSERT_TRUE(PointerDriver::click(global(QPointF(shown.width() / 2.0, shown.height() / 2.0))));
    EXPECT_TRUE(test::runUntil([this] { return backdrop->presses == 2; }, 3000));
}

TEST_F(SubtitlePanelWindowTest, ACornerResizeTakesThePointerOverTheNewAreaAtOnceAndDoneStillAnswers)
{
    SubtitlePanel& shown = showPanel(200);
    model->setIsAdjustingSubtitle(true);
    shown.setAdjustmentMode(true);
    test::runFor(300);
    const QRect before = shown.geometry();

    // The top right handle dragged 120 px right and 60 px up with the real pointer (the gesture starts at
    // the first move).
    const QPoint handle = global(shown.view().handleRect(SubtitleResizeCorner::topTrailing).center());
    ASSERT_TRUE(PointerDriver::moveTo(handle));
    ASSERT_TRUE(PointerDriver::press());
    ASSERT_TRUE(PointerDriver::moveTo(handle + QPoint(5, 0)));
    ASSERT_TRUE(PointerDriver::moveTo(handle + QPoint(125, -60)));
    ASSERT_TRUE(PointerDriver::release());
    test::runFor(200);
    ASSERT_EQ(shown.geometry(), before.adjusted(0, -60, 120, 0)) << "the drag on the handle did not resize the panel";

    // Right of the old edge the panel takes presses at once.
    const QPoint beyond(before.right() + 60, before.center().y());
    ASSERT_TRUE(PointerDriver::click(beyond));
    test::runFor(300);
    EXPECT_EQ(backdrop->presses, 0) << "a press on the grown part reached the window beneath";

    // The finish button, which moved with the right edge beyond the old one, ends the mode.
    const QPushButton* finish = shown.view().hintBar()->finishButton();
    const QPoint button = finish->mapToGlobal(finish->rect().center());
    ASSERT_GT(button.x(), before.right());
    ASSERT_TRUE(PointerDriver::click(button));
    EXPECT_TRUE(test::runUntil([&] { return !shown.adjustmentActive(); }, 3000)) << "the finish button did not answer";
    EXPECT_FALSE(model->isAdjustingSubtitle());

    // And clicks pass through the whole panel again.
    ASSERT_TRUE(PointerDriver::click(beyond));
    EXPECT_TRUE(test::runUntil([this] { return backdrop->presses == 1; }, 3000));
}

TEST_F(SubtitlePanelWindowTest, AnActivatedWindowEndsBelowThePanelAndItsCompanionsAndTakesTheClicksThrough)
{
    if (!WindowStack::managerRuns())
        GTEST_SKIP() << "no window manager: nothing activates or restacks windows";
    SubtitlePanel& shown = showPanel();
    const auto id = [](const QWidget& widget) { return xcb_window_t(widget.winId()); };
    // An ordinary window with the manager's frame, opened over the panel and activated like a user would.
    WindowBackdrop cover(shown.geometry().adjusted(-20, -20, 20, 20), Qt::Window);
    cover.setWindowTitle(QStringLiteral("cover"));
    cover.show();
    ASSERT_TRUE(test::runUntil([&] { return cover.windowHandle()->isExposed(); }));
    const auto named = [&] { return describeStack(cover); };

    for (const bool adjusting : {false, true}) {
        model->setIsAdjustingSubtitle(adjusting);
        shown.setAdjustmentMode(adjusting);
        test::runFor(300);
        ASSERT_TRUE(WindowStack::activate(id(cover)));
        EXPECT_TRUE(test::runUntil(
            [&] { return WindowStack::position(id(shown)) > WindowStack::position(id(cover)); }, 3000))
            << "adjusting " << adjusting << ": " << named();
        std::cout << "adjusting " << adjusting << ": " << named() << "\n";

        // The manager frames and lists the ordinary window, never the panel or a companion of it.
        const std::vector<xcb_window_t> managed = WindowStack::managedStacking();
        const auto listed = [&](xcb_window_t window) { return std::find(managed.begin(), managed.end(), window) != managed.end(); };
        EXPECT_TRUE(listed(id(cover)));
        EXPECT_NE(WindowStack::topLevel(id(cover)), id(cover)) << "the ordinary window has no frame";
        EXPECT_FALSE(listed(id(shown)));
        EXPECT_EQ(WindowStack::topLevel(id(shown)), id(shown)) << "the panel is framed";
        const int panelAt = WindowStack::position(id(shown));
        if (adjusting) {
            ASSERT_NE(shown.adjustmentHaloPanel(), nullptr);
            EXPECT_FALSE(listed(id(*shown.adjustmentHaloPanel())));
            EXPECT_EQ(WindowStack::position(id(*shown.adjustmentHaloPanel())), panelAt - 1) << named();
        } else {
            EXPECT_FALSE(listed(id(shown.statusClickPanel())));
            EXPECT_EQ(WindowStack::position(id(shown.statusClickPanel())), panelAt + 1) << named();
        }
    }

    // Out of adjustment mode again, a click over the panel reaches the activated window beneath it, and the
    // panel's caption and ring are drawn over that window.
    model->setIsAdjustingSubtitle(false);
    shown.setAdjustmentMode(false);
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("字幕在窗口之上"), 0, true, 1.0}});
    ASSERT_TRUE(WindowStack::activate(id(cover)));
    test::runFor(300);
    ASSERT_TRUE(PointerDriver::click(global(QPointF(shown.width() / 2.0, shown.height() / 2.0))));
    EXPECT_TRUE(test::runUntil([&] { return cover.presses == 1; }, 3000)) << "the click did not reach the activated window";
    EXPECT_EQ(backdrop->presses, 0);
    const ScreenGrab picture = grab(QStringLiteral("over-activated-window"));
    const QRect ring = shown.statusClickPanel().geometry();
    EXPECT_GT(picture.count(ring, [](QColor color) { return !near(color, kWindowBackdrop, 12); }), 10) << "no ring over the window";
    const QRect caption = shown.view().captionBlock().toAlignedRect().translated(shown.geometry().topLeft());
    EXPECT_GT(picture.count(caption, [](QColor color) { return color.red() > 220 && color.blue() > 220; }), 40)
        << "no caption over the window";
}

// Without a window manager nothing but the panel itself keeps it above an ordinary window that is mapped or
// raised after it; with one, the manager's frame round such a window must end below it just the same.
TEST_F(SubtitlePanelWindowTest, AWindowMappedOrRaisedAfterThePanelEndsBelowItAndItsCompanions)
{
    SubtitlePanel& shown = showPanel();
    const auto id = [](const QWidget& widget) { return xcb_window_t(widget.winId()); };
    for (const bool adjusting : {false, true}) {
        model->setIsAdjustingSubtitle(adjusting);
        shown.setAdjustmentMode(adjusting);
        test::runFor(300);
        // An ordinary window over the panel mapped after it, then the backdrop beneath both raised over them.
        WindowBackdrop cover(shown.geometry().adjusted(-20, -20, 20, 20), Qt::Window);
        cover.setWindowTitle(QStringLiteral("cover"));
        const std::vector<std::pair<std::string, std::function<void()>>> steps {
            {"mapped", [&] { cover.show(); }},
            {"raised", [&] { backdrop->raise(); }},
        };
        for (const auto& [step, act] : steps) {
            act();
            const auto named = [&] { return describeStack(cover); };
            const auto settled = [&] {
                const int panelAt = WindowStack::position(id(shown));
                if (panelAt <= WindowStack::position(id(cover)) || panelAt <= WindowStack::position(id(*backdrop)))
                    return false;
                if (adjusting)
                    return shown.adjustmentHaloPanel() && WindowStack::position(id(*shown.adjustmentHaloPanel())) == panelAt - 1;
                return WindowStack::position(id(shown.statusClickPanel())) == panelAt + 1;
            };
            EXPECT_TRUE(test::runUntil(settled, 3000)) << "adjusting " << adjusting << ", " << step << ": " << named();
        }
    }
}

// Another program that raises its window again whenever another window moves. Over the panel, the panel
// answers it at most a few times a second and ends above it once it stops; clear of the panel, the panel
// never restacks.
TEST_F(SubtitlePanelWindowTest, AProgramKeepingItsWindowOnTopIsAnsweredAFewTimesASecondAndOnlyOverThePanel)
{
    SubtitlePanel& shown = showPanel();
    const xcb_window_t panelWindow = xcb_window_t(shown.winId());
    constexpr int fightMs = 2000;
    // At most a few raises a second, the first few at once.
    constexpr int mostRaises = 8;
    struct Case {
        const char* name;
        QRect geometry;
        bool overPanel;
    };
    const Case cases[] = {
        {"over the panel", shown.geometry().adjusted(-10, -10, 10, 10), true},
        {"clear of the panel", QRect(0, 0, 200, 150), false},
    };
    ASSERT_FALSE(cases[1].geometry.intersects(backdrop->geometry())) << "the panel lies in the top-left corner";
    for (const Case& fight : cases) {
        test::StackingFighter fighter(fight.geometry, fightMs);
        ASSERT_TRUE(fighter.isConnected()) << fight.name;
        EXPECT_TRUE(test::runUntil([&] { return fighter.waitUntilFought(0); }, fightMs + 3000)) << fight.name;
        const int panelRaises = fighter.configuresOf(panelWindow);
        std::cout << fight.name << ": the program raised its window " << fighter.raises() << " times, the panel restacked "
                  << panelRaises << " times in " << fightMs << " ms\n";
        if (!fight.overPanel) {
            EXPECT_EQ(panelRaises, 0) << fight.name;
            continue;
        }
        EXPECT_LE(panelRaises, mostRaises) << fight.name;
        EXPECT_TRUE(test::runUntil(
            [&] { return WindowStack::position(panelWindow) > WindowStack::position(fighter.window()); }, 3000))
            << fight.name << ": " << WindowStack::describe({{"panel", panelWindow}, {"program", fighter.window()}});
    }
}

TEST_F(SubtitlePanelWindowTest, PanelAsksToStayAboveOnEveryDesktop)
{
    SubtitlePanel& shown = showPanel();
    EXPECT_TRUE(X11WindowHints::hasState(*shown.windowHandle(), "_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(X11WindowHints::hasState(*shown.windowHandle(), "_NET_WM_STATE_STICKY"));
    EXPECT_FALSE(X11WindowHints::hasState(*backdrop->windowHandle(), "_NET_WM_STATE_STICKY"));
}

TEST_F(SubtitlePanelWindowTest, BubbleAnimatesOnlyWhileSomethingMoves)
{
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("一行比较长的字幕文本"), 0, true, 1.0}});
    SubtitlePanel& shown = showPanel();
    const SubtitleView& view = shown.view();
    EXPECT_FALSE(view.isAnimating());

    // A subtitle arrives while receiving: the glint plays, then everything stops.
    model->setActivityState(TranslationActivityState::receiving);
    model->setSubtitleReceiptAt(systemUptime());
    EXPECT_TRUE(test::runUntil([&] { return view.isAnimating(); }, 2000));
    EXPECT_TRUE(test::runUntil([&] { return !view.isAnimating(); }, 3000));

    // The rows shrink: the bubble eases, then stops.
    model->setSubtitleLines({SubtitleLine {QStringLiteral("b"), QStringLiteral("短"), 0, true, 1.0}});
    EXPECT_TRUE(test::runUntil([&] { return view.isAnimating(); }, 2000));
    EXPECT_TRUE(test::runUntil([&] { return !view.isAnimating(); }, 3000));
    test::runFor(300);
    EXPECT_FALSE(view.isAnimating());
}

// The panel on a screen no compositing manager blends: openbox or fluxbox as shipped, xfwm4 with its
// compositing off, a bare X session. The X server shows a translucent window's pixels unblended there.
class SubtitlePanelWithoutCompositorTest : public SubtitlePanelWindowTest {
protected:
    bool startsComposited() const override { return false; }

    bool isBlack(QColor color) const { return color.red() <= 8 && color.green() <= 8 && color.blue() <= 8; }

    // How many pixels of a global rectangle show the grey window beneath unchanged.
    int uncovered(const ScreenGrab& picture, QRect area) const
    {
        return picture.count(area, [](QColor color) { return near(color, kWindowBackdrop, 2); });
    }
};

TEST_F(SubtitlePanelWithoutCompositorTest, OnlyWhatThePanelAndItsCompanionsDrawCoversTheWindowBeneath)
{
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("没有合成管理器时的字幕 subtitles"), 0, true, 1.0}});
    SubtitlePanel& shown = showPanel();
    const SubtitleView& view = shown.view();
    const QRect area = shown.geometry();
    for (const bool adjusting : {false, true}) {
        SCOPED_TRACE(adjusting ? "adjusting" : "idle");
        model->setIsAdjustingSubtitle(adjusting);
        shown.setAdjustmentMode(adjusting);
        const ScreenGrab picture = grab(QString::fromLatin1(adjusting ? "uncomposited-adjusting" : "uncomposited-idle"));
        // Inside the panel beyond the reach of the halo's light (adjusting), most of the rectangle is the
        // window beneath, unchanged; nothing of the panel, the halo or the click panel is black.
        const QRect inside = area.adjusted(12, 12, -12, -12);
        const int share = 100 * uncovered(picture, inside) / (inside.width() * inside.height());
        std::cout << (adjusting ? "adjusting" : "idle") << ": " << share << " % of the panel's rectangle shows the window beneath\n";
        EXPECT_GE(share, adjusting ? 25 : 80) << "per cent of the panel's rectangle showing the window beneath";
        EXPECT_EQ(picture.count(area.adjusted(-20, -20, 20, 20), [this](QColor color) { return isBlack(color); }), 0)
            << "black pixels round and in the panel";
        // Above the caption, between it and the panel's top, nothing is drawn.
        EXPECT_TRUE(near(picture.at(global(QPointF(shown.width() / 3.0, 20))), kWindowBackdrop, 2));

        const QRectF block = view.captionBlock();
        const QRect text = QRectF(block.topLeft() + QPointF(8, 4), QSizeF(view.rows()[0].width, SubtitleStatusLayout::lineHeight(20)))
                               .toAlignedRect()
                               .translated(area.topLeft());
        EXPECT_GT(picture.count(text, [](QColor color) { return color.red() > 220 && color.blue() > 220; }), 40) << "text pixels";
        if (adjusting) {
            const QColor handle = picture.at(global(view.handleRect(SubtitleResizeCorner::topLeading).center()));
            EXPECT_TRUE(near(handle, QColor(99, 64, 133), 8)) << describe(handle).toStdString();
            // The plate reads dark, and the halo's light lies round the panel.
            const QColor plate = picture.at(global(QPointF(block.right() - 6, block.center().y())));
            EXPECT_LT(plate.red(), 60) << describe(plate).toStdString();
            const QRect band(area.left(), area.top() - 20, area.width(), 20);
            EXPECT_LT(uncovered(picture, band), band.width() * band.height() / 4) << "no light above the panel";
            continue;
        }
        // Dark, slightly blue glass round the text.
        const QSizeF bubble = view.bubbleTarget();
        const QColor glass = picture.at(global(block.topLeft() + QPointF(bubble.width() - 4, bubble.height() / 2)));
        EXPECT_LT(glass.red(), 95) << describe(glass).toStdString();
        EXPECT_GT(glass.blue(), glass.red()) << describe(glass).toStdString();
        // The click panel over the ring shows the ring, round: its square's corners show the window beneath.
        const QRect ring = shown.statusClickPanel().geometry();
        EXPECT_TRUE(near(picture.at(ring.topLeft()), kWindowBackdrop, 2)) << describe(picture.at(ring.topLeft())).toStdString();
        EXPECT_TRUE(near(picture.at(ring.bottomRight()), kWindowBackdrop, 2));
        EXPECT_GT(picture.count(ring, [](QColor color) { return !near(color, kWindowBackdrop, 12); }), 100) << "no ring";
    }
}

// A manager started after the application blends the panel with what lies beneath it from then on; one
// that stops leaves the panel cut to what it draws again.
TEST_F(SubtitlePanelWithoutCompositorTest, AManagerThatStartsOrStopsWhileThePanelShowsIsFollowed)
{
    model->setSubtitleLines({SubtitleLine {QStringLiteral("a"), QStringLiteral("合成管理器来了又走"), 0, true, 1.0}});
    model->setSubtitleBackgroundTransparency(100);
    SubtitlePanel& shown = showPanel();
    const QRectF block = shown.view().captionBlock();
    const QSizeF bubble = shown.view().bubbleTarget();
    // In the clear glass right of the text, and above the caption.
    const QPoint glass = global(block.topLeft() + QPointF(bubble.width() - 4, bubble.height() / 2));
    const QPoint clear = global(QPointF(shown.width() / 3.0, 20));
    const QRect inside = shown.geometry().adjusted(12, 12, -12, -12);
    const int area = inside.width() * inside.height();
    const auto look = [&](const char* name, bool blended) {
        SCOPED_TRACE(name);
        const ScreenGrab picture = grab(QString::fromLatin1(name));
        EXPECT_GE(100 * uncovered(picture, inside) / area, 60);
        EXPECT_TRUE(near(picture.at(clear), kWindowBackdrop, 2)) << describe(picture.at(clear)).toStdString();
        // Fully transparent glass shows the window beneath when blended, the solid colour when not.
        EXPECT_EQ(near(picture.at(glass), kWindowBackdrop, 2), blended) << describe(picture.at(glass)).toStdString();
        EXPECT_FALSE(isBlack(picture.at(glass))) << describe(picture.at(glass)).toStdString();
    };
    look("before-the-manager", false);
    compositor.emplace();
    ASSERT_TRUE(compositor->isRunning()) << "xcompmgr did not start";
    look("with-the-manager", true);
    compositor.reset();
    look("after-the-manager", false);
}

// With the light effect switched on, the click panel over it shows the light's capsule and its wordmark, and
// nothing of its rectangle beyond the capsule's rounded ends.
TEST_F(SubtitlePanelWithoutCompositorTest, TheClickPanelOverTheLightEffectShowsItsCapsule)
{
    model->setAuralumeEnabled(true);
    SubtitlePanel& shown = showPanel();
    ASSERT_NE(shown.view().lightEffect(), nullptr);
    const QRect light = shown.statusClickPanel().geometry();
    ASSERT_GT(light.width(), light.height());
    const ScreenGrab picture = grab(QStringLiteral("uncomposited-light"));
    for (const QPoint corner : {light.topLeft(), light.topRight(), light.bottomLeft(), light.bottomRight()})
        EXPECT_TRUE(near(picture.at(corner), kWindowBackdrop, 2)) << describe(picture.at(corner)).toStdString();
    EXPECT_GT(picture.count(light, [](QColor color) { return !near(color, kWindowBackdrop, 12); }), light.width() * light.height() / 2)
        << "no capsule";
    EXPECT_EQ(picture.count(light, [this](QColor color) { return isBlack(color); }), 0);
}

} // namespace
} // namespace sonvela
