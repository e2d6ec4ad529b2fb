/*
 * Tests SubtitleView, mostly through a SubtitlePanel built over a harness model on one fixed
 * 1920×1080 screen. Each test sets the panel frame first, then drives the model's setters and
 * reads the view's geometry, rows, child widgets or rendered pictures. The view is reached only
 * through the panel, except in one test that builds a bare view on a host widget to check its
 * start-up state. Expected rectangles are derived from SubtitleStatusLayout, so the tests follow
 * any change to its line and viewport heights.
 */
#include "ui/overlay/SubtitleView.h"

#include "support/display/FixedDisplayEnvironment.h"
#include "support/model/ModelHarness.h"
#include "ui/lighteffect/AuralumeView.h"
#include "ui/overlay/SubtitleHintBar.h"
#include "ui/overlay/SubtitleStatusHalo.h"
#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleStatusLayout.h"

#include <QImage>
#include <QPushButton>

#include <functional>

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// One panel and its view over a new model; every test makes its own, so no state is shared between
// tests.
struct Fixture {
    Fixture()
        : model(harness.makeModel())
    {
        // The screen must be attached before the panel is made, since the environment is handed
        // over in the panel's options.
        environment->attached = {test::FixedDisplayEnvironment::screen(1920, 1080)};
        SubtitlePanel::Options options;
        options.environment = environment;
        panel = std::make_unique<SubtitlePanel>(*model, std::move(options));
    }

    SubtitleView& view() { return panel->view(); }

    test::ModelHarness harness;
    std::shared_ptr<test::FixedDisplayEnvironment> environment = std::make_shared<test::FixedDisplayEnvironment>();
    // Declared before panel, so the panel is destroyed first while the model it was built over
    // still exists.
    std::unique_ptr<AppModel> model;
    std::unique_ptr<SubtitlePanel> panel;
};

const QString kLong = QStringLiteral("这是一行足够长的字幕，在窄的面板里一定会换成好几行来显示，这样才能检查行数的上限。");

TEST(SubtitleViewTest, TextWidthFollowsThePanelWidth)
{
    Fixture fixture;
    // The text width is the panel width less 74, but never below 1: 900 gives 826, 320 gives 246,
    // and 60 would give −14, so it gives 1.
    for (const auto& [width, expected] : {std::pair {900.0, 826.0}, {320.0, 246.0}, {60.0, 1.0}}) {
        fixture.panel->setPanelFrame(QRectF(100, 100, width, 200));
        EXPECT_EQ(fixture.view().width(), int(width));
        EXPECT_EQ(fixture.view().textWidth(), expected) << width;
    }
}

TEST(SubtitleViewTest, CaptionStandsOnTheBottomEdgeWithAFixedViewport)
{
    Fixture fixture;
    fixture.panel->setPanelFrame(QRectF(100, 100, 900, 200));
    const double viewport = SubtitleStatusLayout::viewportHeight(3, 20);
    // The block runs from x 44 to 886, leaving 14 on the right, and its bottom is the panel's
    // bottom at 200: with viewport V, its top is 200 − V − 8 and its height is V + 8.
    EXPECT_EQ(fixture.view().captionBlock(), QRectF(44, 200 - viewport - 8, 842, viewport + 8));
    EXPECT_EQ(fixture.view().bubbleTarget(), QSizeF(0, 0));
    fixture.model->setSubtitleLines({SubtitleLine {"a", QStringLiteral("字幕"), 0, true, 1}});
    ASSERT_EQ(fixture.view().rows().size(), 1u);
    // With one row, the bubble is the row's width plus 16 by one line height plus 8; with no rows
    // it was 0 by 0.
    EXPECT_EQ(fixture.view().bubbleTarget(),
        QSizeF(fixture.view().rows()[0].width + 16, SubtitleStatusLayout::lineHeight(20) + 8));
}

TEST(SubtitleViewTest, RowsFollowTheModelUpToTheRowLimit)
{
    Fixture fixture;
    fixture.panel->setPanelFrame(QRectF(100, 100, 320, 200));
    fixture.model->setSubtitleLines({SubtitleLine {"a", kLong, 0, true, 1}, SubtitleLine {"b", QStringLiteral("第二"), 0, true, 1}});
    // At 320 wide the long line wraps into several visual rows; the ids take the form line id,
    // ":visual:", wrap index.
    EXPECT_EQ(fixture.view().rows().size(), 3u);
    EXPECT_EQ(fixture.view().rows()[2].id, QStringLiteral("a:visual:2"));
    // Lowering the limit from 3 to 2 takes effect at once, without new lines.
    fixture.model->setSubtitleMaxRows(2);
    EXPECT_EQ(fixture.view().rows().size(), 2u);
    fixture.model->setSubtitleLines({});
    EXPECT_TRUE(fixture.view().rows().empty());
}

TEST(SubtitleViewTest, AdjustmentModeBringsTheSampleLineHintBarAndFinishButton)
{
    Fixture fixture;
    fixture.panel->setPanelFrame(QRectF(100, 100, 900, 200));
    EXPECT_FALSE(fixture.view().hintBar()->isVisibleTo(fixture.panel.get()));
    fixture.model->setIsAdjustingSubtitle(true);
    // Both the model flag and the panel's mode are set: the finish button later clears both, and
    // the test checks each.
    fixture.panel->setAdjustmentMode(true);
    ASSERT_EQ(fixture.view().rows().size(), 1u);
    EXPECT_EQ(fixture.view().rows()[0].id, QStringLiteral("adjustment-sample:visual:0"));
    EXPECT_TRUE(fixture.view().hintBar()->isVisibleTo(fixture.panel.get()));

    // Real lines replace the sample.
    fixture.model->setSubtitleLines({SubtitleLine {"a", QStringLiteral("真实字幕"), 0, true, 1}});
    EXPECT_EQ(fixture.view().rows()[0].text, QStringLiteral("真实字幕"));

    QPushButton* finish = fixture.view().hintBar()->finishButton();
    EXPECT_EQ(finish->text(), QStringLiteral("✓ 完成"));
    EXPECT_EQ(finish->accessibleName(), QStringLiteral("完成调整并退出"));
    finish->click();
    EXPECT_FALSE(fixture.model->isAdjustingSubtitle());
    EXPECT_FALSE(fixture.panel->adjustmentActive());
    EXPECT_FALSE(fixture.view().hintBar()->isVisibleTo(fixture.panel.get()));
}

TEST(SubtitleViewTest, AViewMadeWhileAdjustingShowsTheHintBarAtOnce)
{
    test::ModelHarness harness;
    const std::unique_ptr<AppModel> model = harness.makeModel();
    model->setIsAdjustingSubtitle(true);
    QWidget host;
    // No panel here: the view is made while the model already says it is adjusting.
    auto* view = new SubtitleView(*model, &host);
    view->setGeometry(0, 0, 760, 240);
    EXPECT_TRUE(view->hintBar()->isVisibleTo(&host));
    // The geometry alone does not lay out rows, so relayout is called before the rows are read.
    view->relayout();
    ASSERT_EQ(view->rows().size(), 1u);
    EXPECT_EQ(view->rows()[0].id, QStringLiteral("adjustment-sample:visual:0"));
}

TEST(SubtitleViewTest, HandlesSitInTheCorners)
{
    Fixture fixture;
    fixture.panel->setPanelFrame(QRectF(0, 0, 600, 180));
    // Each handle is a 21 × 21 square flush with its corner: 600 − 21 gives x 579, and 180 − 21
    // gives y 159.
    EXPECT_EQ(fixture.view().handleRect(SubtitleResizeCorner::topLeading), QRectF(0, 0, 21, 21));
    EXPECT_EQ(fixture.view().handleRect(SubtitleResizeCorner::topTrailing), QRectF(579, 0, 21, 21));
    EXPECT_EQ(fixture.view().handleRect(SubtitleResizeCorner::bottomLeading), QRectF(0, 159, 21, 21));
    EXPECT_EQ(fixture.view().handleRect(SubtitleResizeCorner::bottomTrailing), QRectF(579, 159, 21, 21));
}

// Switched on, the light effect takes the ring's place: its size preset, 44 pt from the left and V + 10 pt
// above the bottom, fed the model's mode; switched off, it goes and the ring comes back.
TEST(SubtitleViewTest, TheLightEffectTakesTheRingsPlaceWhenSwitchedOn)
{
    Fixture fixture;
    fixture.panel->setPanelFrame(QRectF(100, 100, 900, 200));
    EXPECT_EQ(fixture.view().lightEffect(), nullptr);
    fixture.model->setAuralumeSize(AuralumeSize::percent150);
    fixture.model->setAuralumeEnabled(true);
    AuralumeView* light = fixture.view().lightEffect();
    ASSERT_NE(light, nullptr);
    EXPECT_FALSE(fixture.view().statusHalo()->isVisibleTo(&fixture.view()));
    const double viewport = SubtitleStatusLayout::viewportHeight(3, 20);
    // At the 150 % preset the light is 66 × 30, and its bottom sits at 200 − V − 10, two above the
    // caption block's top at 200 − V − 8.
    EXPECT_EQ(light->geometry(), QRectF(44, 200 - viewport - 10 - 30, 66, 30).toRect());
    fixture.model->setAuralumeMode(AuralumeMode::stalled);
    EXPECT_EQ(light->input().mode, AuralumeMode::stalled);
    EXPECT_EQ(light->input().session, fixture.model->session().subtitleSessionID);

    fixture.model->setAuralumeEnabled(false);
    EXPECT_EQ(fixture.view().lightEffect(), nullptr);
    EXPECT_TRUE(fixture.view().statusHalo()->isVisibleTo(&fixture.view()));
    // Switching it off must also stop every timer the light effect ran.
    EXPECT_EQ(AuralumeView::activeTimers(), 0);
}

// The view keeps pictures of its rows and of the glass between paints: after any change, a repaint must
// look exactly like the first paint of a view that shows the new state.
TEST(SubtitleViewTest, RepaintAfterAChangeLooksLikeAFreshView)
{
    const QList<SubtitleLine> lines {
        SubtitleLine {"a", QStringLiteral("第一行字幕 first row"), 5, false, 0.8},
        SubtitleLine {"b", QStringLiteral("The second row 第二行"), 20, false, 1.0},
        SubtitleLine {"c", QStringLiteral("第三行 still being translated"), 2, true, 1.0},
    };
    // Each case changes one thing the view may keep a picture of: row text, confirmed characters,
    // opacity, row order, glass transparency or font size.
    const struct {
        const char* name;
        std::function<void(AppModel&)> change;
    } cases[] = {
        {"one row's text", [&](AppModel& model) {
             QList<SubtitleLine> changed = lines;
             changed[2].text = QStringLiteral("第三行 now translated fully");
             model.setSubtitleLines(changed);
         }},
        {"confirmed characters", [&](AppModel& model) {
             QList<SubtitleLine> changed = lines;
             changed[2].confirmedCharacters = 12;
             model.setSubtitleLines(changed);
         }},
        {"a row's opacity", [&](AppModel& model) {
             QList<SubtitleLine> changed = lines;
             changed[0].opacity = 0.4;
             model.setSubtitleLines(changed);
         }},
        {"rows moving up under a new line", [&](AppModel& model) {
             QList<SubtitleLine> changed = lines.mid(1);
             changed.append(SubtitleLine {"d", QStringLiteral("新的一行 a new line"), 0, true, 1.0});
             model.setSubtitleLines(changed);
         }},
        {"the glass transparency", [&](AppModel& model) { model.setSubtitleBackgroundTransparency(60); }},
        {"the font size", [&](AppModel& model) { model.setSubtitleFontSize(26); }},
    };
    const auto paint = [](Fixture& fixture) {
        QImage image(fixture.view().size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        fixture.view().render(&image);
        return image;
    };
    const auto prepare = [&lines](Fixture& fixture) {
        fixture.view().setReduceMotion(true); // the bubble stands at its size at once
        fixture.model->setSubtitleMaxRows(3);
        fixture.panel->setPanelFrame(QRectF(100, 100, 900, 200));
        fixture.model->setSubtitleLines(lines);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This fixture is painted once before the change, so any picture kept from that paint is
        // in place when the change arrives.
        Fixture changed;
        prepare(changed);
        const QImage before = paint(changed);
        c.change(*changed.model);
        // This fixture gets the change before its first paint, so its picture holds no earlier
        // state.
        Fixture fresh;
        prepare(fresh);
        c.change(*fresh.model);
        const QImage expected = paint(fresh);
        const QPointF insideGlass = fresh.view().captionBlock().topLeft() + QPointF(20, 10);
        // A fully transparent pixel inside the glass would mean nothing was painted, and the
        // comparison below would pass for nothing.
        ASSERT_GT(qAlpha(expected.pixel(insideGlass.toPoint())), 0) << "nothing was drawn";
        EXPECT_FALSE(before == expected) << "the change shows";
        // Whole images are compared pixel for pixel, so a kept picture that missed the change
        // shows as a mismatch.
        EXPECT_TRUE(paint(changed) == expected);
    }
}

} // namespace
} // namespace sonvela
