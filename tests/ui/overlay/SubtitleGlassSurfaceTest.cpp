/*
 * Checks SubtitleGlassSurface two ways: the static strength mapping from opacity, and pixels that
 * paint leaves in an offscreen image. One helper paints a single surface onto a transparent
 * 320×120 premultiplied image with the bubble's top-left at (10, 10). Another reports whether
 * every pixel kept zero alpha. The cases cover when nothing is drawn, the translucent dark bubble
 * with cut corners, and a glint that changes only the top-left edge.
 */
#include "ui/overlay/SubtitleGlassSurface.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// The painter is destroyed on return, so painting is finished before the image is read. Pixel
// coordinates in the tests include the (10, 10) offset.
QImage draw(QSizeF size, double opacity, double glint, std::vector<double> widths = {200, 150})
{
    QImage image(320, 120, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    SubtitleGlassSurface surface;
    QPainter painter(&image);
    surface.paint(painter, QPointF(10, 10), size, widths, 30, opacity, glint);
    return image;
}

// Scans every pixel and stops at the first one with any alpha. An image of zero size counts as
// clear.
bool isClear(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
        }
    }
    return true;
}

TEST(SubtitleGlassSurfaceTest, StrengthFollowsTheOpacity)
{
    struct Case {
        double transparency;
        double strength;
    };
    // Transparency is in percent, and the loop turns it into opacity 1 - t/100. For example, 28
    // gives 0.72 and strength 1, and 45 gives 0.55 and strength 0.764. A transparency of -50 means
    // opacity 1.5, which gives 1.4, only a little above the 1.389 at opacity 1.
    const Case cases[] = {{0, 1.389}, {28, 1}, {45, 0.764}, {100, 0}, {-50, 1.4}};
    for (const Case& c : cases)
        EXPECT_NEAR(SubtitleGlassSurface::strength(1 - c.transparency / 100), c.strength, 0.001) << c.transparency;
}

TEST(SubtitleGlassSurfaceTest, NothingIsDrawnWithoutSizeOrAtFullTransparency)
{
    EXPECT_TRUE(isClear(draw({0, 60}, 0.72, 0)));
    EXPECT_TRUE(isClear(draw({240, 0}, 0.72, 0)));
    EXPECT_TRUE(isClear(draw({240, -5}, 0.72, 1)));
    // Zero opacity draws nothing, even with the glint at full.
    EXPECT_TRUE(isClear(draw({240, 68}, 0, 1)));
}

TEST(SubtitleGlassSurfaceTest, DarkGlassInsideRoundedCornersAndNothingOutside)
{
    const QImage image = draw({240, 68}, 0.72, 0);
    // The outline's corners are cut; outside the bubble nothing is drawn.
    EXPECT_EQ(qAlpha(image.pixel(10, 10)), 0);
    // (249, 77) is the bubble's own bottom-right pixel, at 10 + 240 - 1 and 10 + 68 - 1, and the
    // rounding cuts it away.
    EXPECT_EQ(qAlpha(image.pixel(249, 77)), 0);
    EXPECT_EQ(qAlpha(image.pixel(5, 40)), 0);
    EXPECT_EQ(qAlpha(image.pixel(260, 40)), 0);
    // Behind the first row: the dark blue-grey band, translucent.
    const QColor band = QColor::fromRgba(image.pixel(100, 25)).toRgb();
    EXPECT_GT(band.alphaF(), 0.4);
    EXPECT_LT(band.alphaF(), 0.9);
    const QColor colour = QColor::fromRgb(image.pixel(100, 25)); // premultiplied: the hue survives
    EXPECT_LT(colour.red(), colour.blue());
    EXPECT_LT(colour.blue(), 40);
}

TEST(SubtitleGlassSurfaceTest, GlintLightsTheTopLeftEdgeOnly)
{
    const QImage still = draw({240, 68}, 0.72, 0);
    const QImage lit = draw({240, 68}, 0.72, 1);
    auto brightness = [](const QImage& image, int x, int y) { return qRed(image.pixel(x, y)) + qGreen(image.pixel(x, y)); };
    // x = 11 is the first column inside the left edge. The sum of red and green must rise by more
    // than 20 when the glint is at 1.
    EXPECT_GT(brightness(lit, 11, 25), brightness(still, 11, 25) + 20);
    // A lower-right interior pixel stays bit-for-bit the same with and without the glint.
    EXPECT_EQ(lit.pixel(200, 60), still.pixel(200, 60));
}

} // namespace
} // namespace sonvela
