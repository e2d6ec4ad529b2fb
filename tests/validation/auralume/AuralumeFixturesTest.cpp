// The desktop validation's fixtures: the pixel difference count, the states timeline, the backdrop scenes
// and the renderer finder.
#include "validation/auralume/AuralumeBackdropScene.h"
#include "validation/auralume/AuralumePixelDifference.h"
#include "validation/auralume/AuralumeRendererFinder.h"
#include "validation/auralume/AuralumeStatesTimeline.h"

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
using sonvela::AuralumeView;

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
