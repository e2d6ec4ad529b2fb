/*
 * Unit tests for SubtitlePanel over a FixedDisplayEnvironment whose screens each test chooses.
 * They check placement on first start, how stored frames are read, rejected or clamped, automatic
 * width, height updates, corner resizes and moves, adjustment mode, the display-validation model,
 * and the panel factory. Fixture builds the model through ModelHarness and gives the environment
 * its screens. makePanel injects two callbacks that return values the test sets and record the
 * screens they are asked about. Gestures follow one pattern: a first call sets the anchor, later
 * calls move or resize, and finishGesture clamps, saves and publishes.
 */
#include "ui/overlay/SubtitlePanel.h"

#include "support/display/FixedDisplayEnvironment.h"
#include "support/model/ModelHarness.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "app/model/SubtitlePanelFrameRecord.h"
#include "platform/desktop/ReducedMotionSetting.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitleView.h"

#include <QJsonDocument>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace sonvela {
namespace {

using test::FixedDisplayEnvironment;
using test::ModelHarness;

// Builds a screen from its full frame and its visible frame. The tests place the panel against the
// visible frame.
SubtitleScreen screenOf(QRectF frame, QRectF visibleFrame)
{
    SubtitleScreen screen;
    screen.frame = frame;
    screen.visibleFrame = visibleFrame;
    return screen;
}

// One screen whose visible frame loses its bottom 25 pt, so default frames sit 36 pt above y 875.
const std::vector<SubtitleScreen> kLaptop {screenOf({0, 0, 1440, 900}, {0, 0, 1440, 875})};

// Preference key that the tests set and read directly to switch or observe automatic width.
const QString kWidthAutomatic = QStringLiteral("Sonvela.displayRecommendation.widthAutomatic");

// A model and a panel over screens of the test's choosing.
struct Fixture {
    // Members are initialized in declaration order. The harness therefore exists before makeModel
    // runs, and the environment exists before the body gives it the screens.
    explicit Fixture(std::vector<SubtitleScreen> screenList = kLaptop, bool displayValidation = false)
        : screens(std::move(screenList))
        , model(harness.makeModel(displayValidation))
    {
        environment->attached = screens;
    }

    // The callbacks capture this, so the fixture must outlive the panel. They read
    // recommendedWidth and automaticWidth when called, so a test may set those fields before or
    // after this call.
    SubtitlePanel& makePanel()
    {
        SubtitlePanel::Options options;
        options.environment = environment;
        // The screen argument is ignored: every screen gets the same recommended width.
        options.recommendedWidth = [this](const std::optional<SubtitleScreen>&) { return recommendedWidth; };
        // Records each screen for which automatic recommendations run. It returns automaticWidth,
        // which stays nullopt unless the test sets it.
        options.applyAutomaticDisplayRecommendations = [this](const SubtitleScreen& screen) {
            appliedFor.push_back(screen);
            return automaticWidth;
        };
        panel = std::make_unique<SubtitlePanel>(*model, std::move(options));
        return *panel;
    }

    // Stores the frame as compact JSON text under the frame key.
    void storeFrame(const QJsonObject& dictionary)
    {
        model->preferences().setString(SubtitlePanelFrameRecord::key,
            QString::fromUtf8(QJsonDocument(dictionary).toJson(QJsonDocument::Compact)));
    }

    // Minimum height for the model's current row count and font size. It is the expected height of
    // a default frame.
    double minimumHeight() const { return SubtitlePanel::minimumHeight(model->subtitleMaxRows(), model->subtitleFontSize()); }

    ModelHarness harness;
    std::vector<SubtitleScreen> screens;
    std::shared_ptr<FixedDisplayEnvironment> environment = std::make_shared<FixedDisplayEnvironment>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SubtitlePanel> panel;
    double recommendedWidth = 1100;
    std::optional<double> automaticWidth;
    std::vector<SubtitleScreen> appliedFor;
};

QJsonObject frameDictionary(double x, double y, double width, double height)
{
    return {{"x", x}, {"y", y}, {"width", width}, {"height", height}};
}

TEST(SubtitlePanelTest, FirstStartTakesTheDefaultPlaceOnTheScreen)
{
    struct Case {
        std::vector<SubtitleScreen> screens;
        QRectF visible;
        double width;
    };
    // The expected frame is centred on the visible frame and 900 wide, except on the 800-wide
    // screen, where it is 740. Its bottom sits 36 pt above the visible bottom. In the first case,
    // x = 720 - 450 = 270 and bottom = 900 - 36. With two screens the first one listed is used.
    // With no screens the expected area is 1200×800 at the origin.
    const Case cases[] = {
        {{screenOf({0, 0, 1440, 900}, {0, 25, 1440, 875})}, {0, 25, 1440, 875}, 900},
        {{screenOf({0, 0, 800, 600}, {0, 0, 800, 600})}, {0, 0, 800, 600}, 740},
        {{screenOf({-1920, 0, 1920, 1080}, {-1920, 0, 1920, 1080}), screenOf({0, 0, 800, 600}, {0, 0, 800, 600})},
            {-1920, 0, 1920, 1080}, 900},
        {{}, {0, 0, 1200, 800}, 900},
    };
    for (const Case& c : cases) {
        Fixture fixture(c.screens);
        SubtitlePanel& panel = fixture.makePanel();
        const double height = fixture.minimumHeight();
        EXPECT_EQ(panel.frame(),
            QRectF(c.visible.center().x() - c.width / 2, c.visible.bottom() - 36 - height, c.width, height))
            << c.visible.width();
        // A default placement is not a custom frame.
        EXPECT_FALSE(panel.hasCustomFrame());
        EXPECT_EQ(panel.currentMaxRows(), fixture.model->subtitleMaxRows());
    }
}

TEST(SubtitlePanelTest, UnusableStoredFramesAreIgnoredAndLeftAlone)
{
    QJsonObject textX = frameDictionary(100, 100, 900, 200);
    textX.insert("x", "100");
    QJsonObject noHeight = frameDictionary(100, 100, 900, 200);
    noHeight.remove("height");
    // Zero width, negative height, x given as text, and a missing height: each is expected to give
    // the default frame.
    const QJsonObject cases[] = {frameDictionary(100, 100, 0, 200), frameDictionary(100, 100, 900, -1), textX, noHeight};
    for (const QJsonObject& stored : cases) {
        Fixture fixture;
        fixture.storeFrame(stored);
        const auto before = fixture.model->preferences().value(SubtitlePanelFrameRecord::key);
        SubtitlePanel& panel = fixture.makePanel();
        EXPECT_FALSE(panel.hasCustomFrame());
        EXPECT_EQ(panel.frame().width(), 900);
        // A rejected entry stays in the preferences exactly as it was stored.
        EXPECT_EQ(fixture.model->preferences().value(SubtitlePanelFrameRecord::key), before);
    }
    // Text that is not JSON also gives the default frame.
    Fixture garbage;
    garbage.model->preferences().setString(SubtitlePanelFrameRecord::key, QStringLiteral("{not json"));
    EXPECT_FALSE(garbage.makePanel().hasCustomFrame());
}

TEST(SubtitlePanelTest, StoredFramesComeBackClampedOntoTheirScreen)
{
    const std::vector<SubtitleScreen> twoScreens {screenOf({0, 0, 1440, 900}, {0, 0, 1440, 875}),
        screenOf({1440, 0, 1920, 1080}, {1440, 0, 1920, 1080})};
    struct Case {
        QRectF stored;
        QRectF expected;
    };
    // The inset is 10 pt inside the visible frame. In the tall case the frame ends at y 10 with
    // height 875 - 2 × 10 = 855. The second screen spans x 1440 to 3360.
    const Case cases[] = {
        // Lies on the second screen: kept as it is.
        {{2000, 500, 900, 200}, {2000, 500, 900, 200}},
        // 300 pt beyond the second screen's right edge: right edge 10 pt inside, size kept.
        {{3360 - 600, 500, 900, 200}, {3360 - 10 - 900, 500, 900, 200}},
        // Far below every screen: onto the first screen (no overlap anywhere), bottom 10 pt inside.
        {{100, 5000, 900, 200}, {100, 875 - 10 - 200, 900, 200}},
        // Taller than the screen: shrunk to the inset visible frame.
        {{100, 100, 900, 2000}, {100, 10, 900, 855}},
    };
    for (const Case& c : cases) {
        Fixture fixture(twoScreens);
        fixture.storeFrame(frameDictionary(c.stored.x(), c.stored.y(), c.stored.width(), c.stored.height()));
        SubtitlePanel& panel = fixture.makePanel();
        // A stored frame still counts as custom after clamping.
        EXPECT_TRUE(panel.hasCustomFrame());
        EXPECT_EQ(panel.frame(), c.expected) << c.stored.x() << "," << c.stored.y();
    }
}

TEST(SubtitlePanelTest, AutomaticWidthAppliesToDefaultAndStoredFrames)
{
    Fixture first;
    first.model->preferences().setBool(kWidthAutomatic, true);
    first.recommendedWidth = 1000;
    // With automatic width on, the default frame takes the recommended 1000 instead of 900.
    EXPECT_EQ(first.makePanel().frame().width(), 1000);

    Fixture stored;
    stored.model->preferences().setBool(kWidthAutomatic, true);
    stored.storeFrame(frameDictionary(100, 300, 700, 200));
    stored.recommendedWidth = 1100;
    // The stored position and height are kept, and only the width becomes 1100.
    EXPECT_EQ(stored.makePanel().frame(), QRectF(100, 300, 1100, 200));
}

TEST(SubtitlePanelTest, HeightFollowsRowsAndFontAtTheTopEdge)
{
    Fixture fixture;
    SubtitlePanel& panel = fixture.makePanel();
    const double bottom = panel.frame().bottom();
    // Updating rows and font size changes the height while the bottom stays put, so the frame
    // grows or shrinks at its top edge.
    panel.updateHeight(4, 30);
    EXPECT_EQ(panel.frame().height(), SubtitlePanel::minimumHeight(4, 30));
    EXPECT_DOUBLE_EQ(panel.frame().bottom(), bottom);
    panel.updateHeight(2, 14);
    EXPECT_EQ(panel.frame().height(), SubtitlePanel::minimumHeight(2, 14));
    // Height changes on a default frame are not saved.
    EXPECT_FALSE(fixture.model->preferences().contains(SubtitlePanelFrameRecord::key));

    // A frame made by hand never shrinks here.
    panel.setRecommendedWidth(800);
    // After setRecommendedWidth, 4 rows at 30 can still grow the frame, but going back to 2 rows
    // at 14 leaves the height as it was.
    panel.updateHeight(4, 30);
    const double tall = panel.frame().height();
    panel.updateHeight(2, 14);
    EXPECT_EQ(panel.frame().height(), tall);
}

TEST(SubtitlePanelTest, ResetForgetsTheStoredFrame)
{
    Fixture fixture;
    fixture.storeFrame(frameDictionary(100, 100, 500, 300));
    SubtitlePanel& panel = fixture.makePanel();
    ASSERT_TRUE(panel.hasCustomFrame());
    // Reset takes rows and font size, removes the saved entry and goes back to the default place:
    // x 270 = 720 - 450, with the bottom 36 above 875.
    panel.resetPosition(2, 14);
    EXPECT_FALSE(panel.hasCustomFrame());
    EXPECT_FALSE(fixture.model->preferences().contains(SubtitlePanelFrameRecord::key));
    const double height = SubtitlePanel::minimumHeight(2, 14);
    EXPECT_EQ(panel.frame(), QRectF(270, 875 - 36 - height, 900, height));
}

TEST(SubtitlePanelTest, CornerResizeKeepsTheOppositeEdgesAtTheMinimumSize)
{
    Fixture fixture;
    fixture.storeFrame(frameDictionary(200, 400, 900, 300));
    SubtitlePanel& panel = fixture.makePanel();
    const double minimum = fixture.minimumHeight();

    // Dragging the top-left corner 800 pt to the right: 320 wide, right edge where it was.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::topLeading, {200, 400});
    // The first call at the frame's top-left sets the anchor, and the second drags 800 to the
    // right. The width would be 900 - 800 = 100, so it stops at 320, and x = 1100 - 320 = 780
    // keeps the right edge.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::topLeading, {1000, 400});
    EXPECT_EQ(panel.frame(), QRectF(1100 - 320, 400, 320, 300));
    panel.finishGesture();
    // Ending a resize writes false to the automatic-width key, never calls
    // applyAutomaticDisplayRecommendations, and saves the frame.
    EXPECT_EQ(fixture.model->preferences().boolValue(kWidthAutomatic), false);
    EXPECT_TRUE(fixture.appliedFor.empty());
    EXPECT_EQ(SubtitlePanelFrameRecord::read(fixture.model->preferences()), panel.frame());

    // Dragging the bottom-right corner far up: the minimum height, top edge where it was.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {1100, 700});
    // Dragging 100 right makes the width 420. Dragging 600 up would make the height negative, so
    // it stops at the minimum with the top at 400.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {1200, 100});
    EXPECT_EQ(panel.frame(), QRectF(780, 400, 420, minimum));

    // The other two corners move their own edges.
    panel.finishGesture();
    // Each gesture's first call sets a new anchor. From there, (50, -40) widens 420 to 470 and
    // raises the top to 360, so the height gains 40.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::topTrailing, {0, 0});
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::topTrailing, {50, -40});
    EXPECT_EQ(panel.frame(), QRectF(780, 360, 470, minimum + 40));
    panel.finishGesture();
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomLeading, {0, 0});
    // (-30, 20) moves the left edge to 750 for width 500 and lowers the bottom by 20, so the
    // height is minimum + 60.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomLeading, {-30, 20});
    EXPECT_EQ(panel.frame(), QRectF(750, 360, 500, minimum + 60));
}

TEST(SubtitlePanelTest, MoveFollowsTheMouseFreelyAndIsClampedWhenItEnds)
{
    Fixture fixture;
    fixture.automaticWidth = 1000;
    SubtitlePanel& panel = fixture.makePanel();
    const QRectF start = panel.frame();
    // The first call of a move reports the frame at its start and a zero offset. Later calls keep
    // that frame and report the offset from the first point, here (3000, -20). The caller applies
    // it with setPanelFrame.
    SubtitlePanel::GestureDelta delta = panel.gestureDelta({500, 500});
    EXPECT_EQ(delta.frame, start);
    EXPECT_EQ(delta.dx, 0);
    delta = panel.gestureDelta({3500, 480});
    EXPECT_EQ(delta.frame, start);
    EXPECT_EQ(delta.dx, 3000);
    EXPECT_EQ(delta.dy, -20);
    panel.setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
    // While the move runs, the frame follows the pointer without any clamping.
    EXPECT_EQ(panel.frame().x(), start.x() + 3000);

    // Ending a move runs the automatic recommendations once, for the only screen. The panel takes
    // the returned width of 1000 and is clamped so its right edge sits 10 inside: x = 1440 - 10 -
    // 1000 = 430. The frame is then saved.
    panel.finishGesture();
    ASSERT_EQ(fixture.appliedFor.size(), 1u);
    EXPECT_EQ(fixture.appliedFor[0], fixture.screens[0]);
    EXPECT_EQ(panel.frame(), QRectF(1440 - 10 - 1000, start.y() - 20, 1000, start.height()));
    EXPECT_TRUE(panel.hasCustomFrame());
    EXPECT_FALSE(panel.gestureRunning());
    EXPECT_EQ(SubtitlePanelFrameRecord::read(fixture.model->preferences()), panel.frame());
    // Unlike a resize, the end of a move leaves the automatic-width key absent.
    EXPECT_FALSE(fixture.model->preferences().contains(kWidthAutomatic));
}

TEST(SubtitlePanelTest, WithoutScreensNothingIsClampedOrPersisted)
{
    Fixture fixture(std::vector<SubtitleScreen> {});
    SubtitlePanel& panel = fixture.makePanel();
    const QRectF start = panel.frame();
    // Without screens a corner resize leaves the frame as it is. Finishing saves nothing, and a
    // recommended width of 5000 is applied unclamped.
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {0, 0});
    panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {50, 50});
    EXPECT_EQ(panel.frame(), start);
    panel.finishGesture();
    EXPECT_FALSE(fixture.model->preferences().contains(SubtitlePanelFrameRecord::key));
    panel.setRecommendedWidth(5000);
    EXPECT_EQ(panel.frame().width(), 5000);
}

TEST(SubtitlePanelTest, AdjustmentModeLetsTheMouseInAndEndsARunningGesture)
{
    Fixture fixture;
    SubtitlePanel& panel = fixture.makePanel();
    // Outside adjustment mode the window lets input pass through and takes no focus.
    ASSERT_TRUE(panel.windowHandle());
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // Adjustment mode makes the window accept input and shows it, and it shows the panel again
    // even after hide.
    panel.setAdjustmentMode(true);
    EXPECT_TRUE(panel.adjustmentActive());
    EXPECT_TRUE(panel.isVisible());
    EXPECT_FALSE(panel.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
    panel.hide();
    panel.setAdjustmentMode(true);
    EXPECT_TRUE(panel.isVisible());

    const SubtitlePanel::GestureDelta delta = panel.gestureDelta({100, 100});
    panel.gestureDelta({-4000, 100});
    panel.setPanelFrame(delta.frame.translated(-4100, 0));
    // Leaving adjustment mode ends the running move as finishGesture does. The frame, moved 4100
    // to the left, is clamped to x 10 and saved, and input passes through again.
    panel.setAdjustmentMode(false);
    EXPECT_FALSE(panel.gestureRunning());
    EXPECT_EQ(panel.frame().x(), 10);
    EXPECT_EQ(SubtitlePanelFrameRecord::read(fixture.model->preferences()), panel.frame());
    EXPECT_TRUE(panel.windowHandle()->flags().testFlag(Qt::WindowTransparentForInput));
}

TEST(SubtitlePanelTest, DisplayValidationModelNeverWritesTheFrame)
{
    // The true argument builds the display-validation model.
    Fixture fixture(kLaptop, true);
    fixture.model->preferences().setBool(kWidthAutomatic, true);
    fixture.storeFrame(frameDictionary(100, 100, 600, 300));
    const auto stored = fixture.model->preferences().value(SubtitlePanelFrameRecord::key);
    SubtitlePanel& panel = fixture.makePanel();
    // Read at creation, but the automatic width is not consulted.
    EXPECT_EQ(panel.frame(), QRectF(100, 100, 600, 300));
    // A move, its end, a reset and a new recommended width follow in turn, and none of them
    // changes the stored text.
    panel.gestureDelta({0, 0});
    panel.gestureDelta({50, 0});
    panel.finishGesture();
    panel.resetPosition(3, 20);
    panel.setRecommendedWidth(700);
    EXPECT_EQ(fixture.model->preferences().value(SubtitlePanelFrameRecord::key), stored);
}


TEST(SubtitlePanelTest, TheFrameThePanelSavesLeadsTheRecommendationsToItsScreen)
{
    const std::vector<SubtitleScreen> twoScreens {screenOf({0, 0, 1440, 900}, {0, 0, 1440, 875}),
        screenOf({1440, 0, 2560, 1440}, {1440, 0, 2560, 1400})};
    struct Case {
        const char* name;
        QPointF moveBy;
        size_t screen; // where the recommendations find the saved panel
    };
    // The default frame spans x 270 to 1170 on the first screen. Moved by 1000 it spans 1270 to
    // 2170: 170 on the first screen and 730 on the second. Moved by 1500 it lies wholly on the
    // second screen.
    const std::vector<Case> cases = {
        {"stays on the main screen", {100, -50}, 0},
        {"moved onto the second screen", {1500, -200}, 1},
        {"mostly on the second screen", {1000, 0}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture fixture(twoScreens);
        SubtitlePanel& panel = fixture.makePanel();
        // The user's move, as the view reports it; its end saves the frame.
        panel.gestureDelta({0, 0});
        const SubtitlePanel::GestureDelta delta = panel.gestureDelta(c.moveBy);
        panel.setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
        panel.finishGesture();
        ASSERT_TRUE(SubtitlePanelFrameRecord::read(fixture.model->preferences()));

        // The recommendations find the screen from the frame the panel saved in the preferences
        // and the environment's screens.
        const std::optional<SubtitleScreen> found
            = SubtitleDisplayRecommendations::screenForSavedPanel(fixture.model->preferences(), *fixture.environment);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->frame, twoScreens[c.screen].frame);
    }
}

TEST(SubtitlePanelTest, TheEndOfAMoveOrResizeAsksTheModelToPublishTheRowsAgain)
{
    Fixture fixture;
    SubtitlePanel& panel = fixture.makePanel();
    int requests = 0;
    // Counts each publishSubtitlesRequested the model emits.
    QObject::connect(fixture.model.get(), &AppModel::publishSubtitlesRequested, [&requests] { ++requests; });

    struct Step {
        const char* name;
        std::function<void()> gesture;
    };
    const std::vector<Step> steps = {
        {"move", [&] {
             panel.gestureDelta({0, 0});
             const SubtitlePanel::GestureDelta delta = panel.gestureDelta({40, -30});
             panel.setPanelFrame(delta.frame.translated(delta.dx, delta.dy));
         }},
        {"corner resize", [&] {
             panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {0, 0});
             panel.resizeAtCurrentMousePosition(SubtitleResizeCorner::bottomTrailing, {-120, 0});
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const int before = requests;
        step.gesture();
        // A gesture asks for nothing while it runs, and finishGesture asks exactly once.
        EXPECT_EQ(requests, before);
        panel.finishGesture();
        EXPECT_EQ(requests, before + 1);
    }
}

TEST(SubtitlePanelTest, TheApplicationsPanelTakesTheDesktopsReducedMotion)
{
    for (const bool reduced : {true, false}) {
        SCOPED_TRACE(reduced ? "reduced" : "full motion");
        Fixture fixture;
        const std::shared_ptr<ReducedMotionSetting> desktop = ReducedMotionSetting::fixed(reduced);
        const SubtitlePanelFactory factory = SubtitlePanel::factory(fixture.environment, desktop);
        // The factory takes the environment and the reduced-motion setting and returns a
        // SubtitlePanelControl. It is cast to SubtitlePanel so the test can read its view.
        const std::unique_ptr<SubtitlePanelControl> made = factory(*fixture.model);
        const auto* panel = dynamic_cast<const SubtitlePanel*>(made.get());
        ASSERT_NE(panel, nullptr);
        EXPECT_EQ(panel->view().reduceMotion(), reduced);
        // The light effect follows the setting itself, not only the answer it gave when the panel was made.
        fixture.model->setAuralumeEnabled(true);
        ASSERT_NE(panel->view().lightEffect(), nullptr);
        // Compared as shared_ptr, so the light effect must hold the very setting object given to
        // the factory.
        EXPECT_EQ(panel->view().lightEffect()->desktopMotion(), desktop);
        fixture.model->setAuralumeEnabled(false);
    }
}

} // namespace
} // namespace sonvela
