// The desktop validation's fixtures: the pixel difference count, the states timeline, the backdrop scenes
// and the renderer finder.
#include "validation/auralume/AuralumeBackdropScene.h"
#include "validation/auralume/AuralumePixelDifference.h"
#include "validation/auralume/AuralumeRendererFinder.h"
#include "validation/auralume/AuralumeStatesTimeline.h"
#include "validation/auralume/AuralumeSwatchBackdrop.h"
#include "validation/auralume/CalibratedColour.h"

#include "ui/lighteffect/AuralumeView.h"

#include <QImage>
#include <QWidget>
#include <gtest/gtest.h>

namespace {

using sonvela::AuralumeBackdropScene;
using sonvela::AuralumeMode;
using sonvela::AuralumePixelDifference;
using sonvela::AuralumeRendererFinder;
using sonvela::AuralumeStatesTimeline;
using sonvela::AuralumeSwatchBackdrop;
using sonvela::AuralumeView;
using sonvela::CalibratedColour;

QImage grey(QSize size, int level)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(level, level, level));
    return image;
}

TEST(AuralumePixelDifference, CountsOnlyPixelsBeyondTheThreshold)
{
    const QImage a = grey(QSize(20, 10), 100);
    EXPECT_EQ(AuralumePixelDifference::count(a, a, QRectF(0, 0, 20, 10)), 0);

    // Each channel one step apart: 3/255 ≈ 0.0118, not counted. Red alone four steps apart: counted.
    QImage b = a;
    b.setPixelColor(3, 4, QColor(101, 101, 101));
    b.setPixelColor(5, 6, QColor(104, 100, 100));
    // Alpha is not compared.
    b.setPixelColor(7, 7, QColor(100, 100, 100, 10));
    EXPECT_EQ(AuralumePixelDifference::count(a, b, QRectF(0, 0, 20, 10)), 1);
    // The rectangle is clipped by the first picture only, and a rectangle beyond it counts nothing.
    EXPECT_EQ(AuralumePixelDifference::count(a, b, QRectF(4.7, 5.2, 500, 500)), 1);
    EXPECT_EQ(AuralumePixelDifference::count(a, b, QRectF(30, 0, 5, 5)), 0);
    // Pixels the second picture does not have are skipped.
    EXPECT_EQ(AuralumePixelDifference::count(a, grey(QSize(5, 5), 0), QRectF(0, 0, 20, 10)), 25);
}

TEST(AuralumeStatesTimeline, BandsAndSequences)
{
    struct Case {
        double t;
        AuralumeMode mode;
        std::optional<qint64> sequence;
    };
    for (const Case& c : std::vector<Case> { { 0, AuralumeMode::idle, {} }, { 1.999, AuralumeMode::connecting, {} },
             { 2.0, AuralumeMode::waiting, 900 }, { 3.456, AuralumeMode::waiting, 1045 }, { 4.999, AuralumeMode::waiting, 1199 },
             { 5.0, AuralumeMode::mute, {} }, { 6.5, AuralumeMode::recovering, {} }, { 7.2, AuralumeMode::error, {} },
             { 8.0, AuralumeMode::idle, {} }, { 9.0, AuralumeMode::idle, {} } }) {
        EXPECT_EQ(AuralumeStatesTimeline::at(c.t), (AuralumeStatesTimeline::Step { c.mode, c.sequence })) << c.t;
    }
}

TEST(AuralumeBackdropScene, ScenesPaintTheirBackgrounds)
{
    const std::vector<int> starts = AuralumeBackdropScene::lineStarts(720);
    EXPECT_EQ(starts.front(), -80);
    EXPECT_EQ(starts.back(), 800);
    EXPECT_EQ(starts.size(), 23u);
    EXPECT_TRUE(AuralumeBackdropScene::lineStarts(-181).empty());

    AuralumeBackdropScene white(0);
    white.resize(200, 100);
    EXPECT_EQ(white.grab().toImage().pixelColor(10, 10), QColor(Qt::white));
    AuralumeBackdropScene dark(1);
    dark.resize(200, 100);
    const QImage darkImage = dark.grab().toImage();
    // The grab is in device pixels: its far corner is at its own size.
    const QPoint far(darkImage.width() - 2, darkImage.height() - 2);
    EXPECT_LT(darkImage.pixelColor(1, 1).lightness(), darkImage.pixelColor(far).lightness());
    EXPECT_LT(darkImage.pixelColor(far).lightness(), 30);
    AuralumeBackdropScene light(2);
    light.resize(200, 100);
    const QImage lightImage = light.grab().toImage();
    // Warm sand in the middle, blue-grey at both edges.
    const QColor middle = lightImage.pixelColor(lightImage.width() / 2, lightImage.height() / 2 + 3);
    const QColor edge = lightImage.pixelColor(2, lightImage.height() / 2 + 3);
    EXPECT_GT(middle.red(), middle.blue());
    EXPECT_LT(edge.red(), edge.blue());
}

// Within one code value of the expected 8-bit sRGB components.
void expectNear(const QColor& colour, int red, int green, int blue)
{
    EXPECT_NEAR(colour.red(), red, 1) << colour.name().toStdString();
    EXPECT_NEAR(colour.green(), green, 1) << colour.name().toStdString();
    EXPECT_NEAR(colour.blue(), blue, 1) << colour.name().toStdString();
}

// Calibrated components have a 1.8 gamma: taken as sRGB they would show darker (0.48 would be 122).
TEST(CalibratedColour, ShowsCalibratedComponentsAsTheirSrgbColour)
{
    const struct {
        double red, green, blue;
        int r, g, b;
    } cases[] = {
        { 0, 0, 0, 0, 0, 0 },
        { 1, 1, 1, 255, 255, 255 },
        { 0.5, 0.5, 0.5, 146, 146, 146 },
        { 0.48, 0.61, 0.64, 140, 171, 179 },
        { 0.77, 0.70, 0.58, 207, 191, 165 },
        { 0.035, 0.055, 0.075, 8, 17, 25 },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.red << ' ' << c.green << ' ' << c.blue);
        const QColor colour = CalibratedColour::rgb(c.red, c.green, c.blue, 0.25);
        expectNear(colour, c.r, c.g, c.b);
        EXPECT_NEAR(colour.alphaF(), 0.25, 1e-4);
    }
}

// The swatches paint their calibrated colours: blue-grey at the left, the sand band from 46 pt, near black.
TEST(AuralumeSwatchBackdrop, PaintsItsCalibratedColours)
{
    AuralumeSwatchBackdrop blueGrey(2, 80, nullptr);
    blueGrey.resize(124, 80);
    const QImage image = blueGrey.grab().toImage();
    const double s = image.devicePixelRatio();
    // Between the diagonals that start at x = -3 and 16 on the bottom edge.
    expectNear(image.pixelColor(int(12 * s), int(75 * s)), 140, 171, 179);
    expectNear(image.pixelColor(int(64 * s), int(75 * s)), 207, 191, 165);
    AuralumeSwatchBackdrop nearBlack(1, 80, nullptr);
    nearBlack.resize(124, 80);
    expectNear(nearBlack.grab().toImage().pixelColor(5, 5), 8, 17, 25);
    AuralumeSwatchBackdrop white(0, 80, nullptr);
    white.resize(124, 80);
    EXPECT_EQ(white.grab().toImage().pixelColor(5, 5), QColor(Qt::white));
}

TEST(AuralumeRendererFinder, FindsViewsDepthFirstAndNotInsideAView)
{
    EXPECT_TRUE(AuralumeRendererFinder::renderers(nullptr).isEmpty());
    QWidget root;
    auto* group = new QWidget(&root);
    auto* first = new AuralumeView(group);
    new AuralumeView(first); // inside a light-effect view: not listed
    auto* second = new AuralumeView(&root);
    EXPECT_EQ(AuralumeRendererFinder::renderers(&root), (QList<AuralumeView*> { first, second }));
    EXPECT_EQ(AuralumeRendererFinder::renderers(first), (QList<AuralumeView*> { first }));
    delete first;
    EXPECT_EQ(AuralumeRendererFinder::renderers(&root), (QList<AuralumeView*> { second }));
}

} // namespace
