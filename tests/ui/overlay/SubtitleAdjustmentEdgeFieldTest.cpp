/*
 * Checks the edge light drawn round a subtitle panel while it is adjusted, through the field's
 * three entry points. `sample` gives colour, alpha, width, halo and power for a position along the
 * edge, a clock and an intensity; the tests pin reference values, the wrapping of position and
 * clock, and the clamping of intensity. `geometry` and `edgeLength` walk the panel's outline as a
 * rounded rectangle with 12-point corners, and `draw` paints the light, which the last tests read
 * back from images pixel by pixel.
 */
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvela {
namespace {

namespace Field = SubtitleAdjustmentEdgeField;

constexpr double kPi = 3.14159265358979323846;

// Compares every field of two samples; the colour channels get a looser tolerance (1e-6) than the
// plain doubles (1e-9).
void expectSameSample(const Field::Sample& actual, const Field::Sample& expected, const char* what)
{
    EXPECT_NEAR(actual.color.redF(), expected.color.redF(), 1e-6) << what;
    EXPECT_NEAR(actual.color.greenF(), expected.color.greenF(), 1e-6) << what;
    EXPECT_NEAR(actual.color.blueF(), expected.color.blueF(), 1e-6) << what;
    EXPECT_NEAR(actual.alpha, expected.alpha, 1e-9) << what;
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << what;
    EXPECT_NEAR(actual.halo, expected.halo, 1e-9) << what;
    EXPECT_NEAR(actual.power, expected.power, 1e-9) << what;
}

TEST(SubtitleAdjustmentEdgeFieldTest, SamplesAtTheReferencePoints)
{
    struct Case {
        double position;
        int red, green, blue;
        double alpha, width, halo, power;
    };
    // Reference values at clock 0 and intensity 0.35: colours on a 0–255 scale within 1 level,
    // alpha within 0.001.
    const Case cases[] = {
        {0.055, 211, 148, 221, 0.537, 2.26, 13.44, 0.919},
        {0.28, 133, 169, 239, 0.170, 0.74, 2.16, 0.051},
    };
    for (const Case& c : cases) {
        const Field::Sample s = Field::sample(c.position, 0, 0.35);
        EXPECT_NEAR(s.color.redF() * 255, c.red, 1) << c.position;
        EXPECT_NEAR(s.color.greenF() * 255, c.green, 1) << c.position;
        EXPECT_NEAR(s.color.blueF() * 255, c.blue, 1) << c.position;
        // The colour itself stays opaque; transparency is carried only by the separate alpha
        // field.
        EXPECT_DOUBLE_EQ(s.color.alphaF(), 1.0);
        EXPECT_NEAR(s.alpha, c.alpha, 0.001) << c.position;
        EXPECT_NEAR(s.width, c.width, 0.01) << c.position;
        EXPECT_NEAR(s.halo, c.halo, 0.01) << c.position;
        EXPECT_NEAR(s.power, c.power, 0.001) << c.position;
    }
}

TEST(SubtitleAdjustmentEdgeFieldTest, PositionWrapsAndTheClockRepeatsEverySixSeconds)
{
    // Positions near both ends of the turn are included, so shifting by whole turns (+1, −2) or
    // the clock by 6 must return the same sample.
    for (double position : {0.0, 0.055, 0.31, 0.77, 0.999}) {
        const Field::Sample base = Field::sample(position, 1.7, 0.35);
        expectSameSample(Field::sample(position + 1, 1.7, 0.35), base, "position + 1");
        expectSameSample(Field::sample(position - 2, 1.7, 0.35), base, "position - 2");
        expectSameSample(Field::sample(position, 1.7 + 6, 0.35), base, "clock + 6");
    }
    expectSameSample(Field::sample(0.4, 6, 0.35), Field::sample(0.4, 0, 0.35), "clock 6");
    // Position 0 and position 1 meet without a seam: the field just before 1 is close to that at 0.
    const Field::Sample start = Field::sample(0, 2.3, 0.35);
    // 1 − 1e-7 stands in for 1, which would wrap to 0 and only compare the sample with itself.
    const Field::Sample end = Field::sample(1 - 1e-7, 2.3, 0.35);
    EXPECT_NEAR(start.alpha, end.alpha, 1e-5);
    EXPECT_NEAR(start.color.redF(), end.color.redF(), 1e-5);
    EXPECT_NEAR(start.color.blueF(), end.color.blueF(), 1e-5);
}

TEST(SubtitleAdjustmentEdgeFieldTest, IntensityBelowTheFloorOrAboveOneIsClamped)
{
    // 0.2 is the intensity floor: anything lower, negative or NaN must give the alpha of 0.2.
    const double atFloor = Field::sample(0.3, 0.5, 0.2).alpha;
    const double atOne = Field::sample(0.3, 0.5, 1).alpha;
    for (double low : {0.0, 0.1, 0.1999, -3.0, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_DOUBLE_EQ(Field::sample(0.3, 0.5, low).alpha, atFloor) << low;
    for (double high : {1.2, 5.0})
        EXPECT_DOUBLE_EQ(Field::sample(0.3, 0.5, high).alpha, atOne) << high;
    // Without this, a sample ignoring intensity altogether would pass the two clamping loops.
    EXPECT_LT(atFloor, Field::sample(0.3, 0.5, 0.5).alpha);
}

TEST(SubtitleAdjustmentEdgeFieldTest, GeometryWalksTheRoundedRectangleClockwise)
{
    const QSizeF panel(900, 160);
    // Position 0 is the start of the top side, 12 points in from the left where the corner arc
    // ends; its normal points up, away from the panel.
    Field::EdgePoint p = Field::geometry(0, panel);
    EXPECT_EQ(p.point, QPointF(12, 0));
    EXPECT_EQ(p.normal, QPointF(0, -1));
    // On a square, half the length lands on the bottom side 12 points from the right, facing down;
    // position 3.5 wraps to the same point.
    p = Field::geometry(0.5, QSizeF(200, 200));
    EXPECT_NEAR(p.point.x(), 200 - 12, 1e-9);
    EXPECT_NEAR(p.point.y(), 200, 1e-9);
    EXPECT_NEAR(p.normal.x(), 0, 1e-9);
    EXPECT_NEAR(p.normal.y(), 1, 1e-9);
    p = Field::geometry(3.5, QSizeF(200, 200));
    EXPECT_NEAR(p.point.x(), 188, 1e-9);

    // The right side, half-way down, and the edge length.
    const double length = Field::edgeLength(panel);
    // Straight sides are the size less two radii (900 − 24 = 876, 160 − 24 = 136); the four
    // quarter arcs of radius 12 add up to one circle, 24π.
    EXPECT_NEAR(length, 2 * 876 + 2 * 136 + 24 * kPi, 1e-9);
    // 876 along the top, then the quarter arc 6π, then 68 down the right side: y = 12 + 68 = 80,
    // at x = 900.
    p = Field::geometry((876 + 6 * kPi + 68) / length, panel);
    EXPECT_NEAR(p.point.x(), 900, 1e-9);
    EXPECT_NEAR(p.point.y(), 80, 1e-9);
    EXPECT_EQ(p.normal, QPointF(1, 0));

    // Walking in small steps never jumps, the normals stay unit length, and the walk closes at 1.
    for (QSizeF size : {panel, QSizeF(24, 100), QSizeF(60, 60)}) {
        const double l = Field::edgeLength(size);
        const int steps = 2000;
        QPointF previous = Field::geometry(0, size).point;
        for (int i = 1; i <= steps; ++i) {
            const Field::EdgePoint q = Field::geometry(double(i) / steps, size);
            // A chord is never longer than its arc, so a step longer than l / steps means the walk
            // jumped.
            EXPECT_LT(std::hypot(q.point.x() - previous.x(), q.point.y() - previous.y()), l / steps + 1e-6)
                << size.width() << "×" << size.height() << " at " << i;
            EXPECT_NEAR(std::hypot(q.normal.x(), q.normal.y()), 1, 1e-9);
            previous = q.point;
        }
        const QPointF nearEnd = Field::geometry(1 - 1e-9, size).point;
        const QPointF start = Field::geometry(0, size).point;
        EXPECT_LT(std::hypot(nearEnd.x() - start.x(), nearEnd.y() - start.y()), 1e-5);
    }
    // Narrower than 24 points: no straight top side, the walk goes straight on to the top-right arc
    // (centred at (W − 12, 12)) and down the right side.
    const QSizeF narrow(20, 100);
    // At 20 wide the straight top and bottom vanish, the sides are 100 − 24 = 76 each, and the
    // arcs still total 24π.
    EXPECT_NEAR(Field::edgeLength(narrow), 2 * 76 + 24 * kPi, 1e-9);
    // 3π is half the first quarter arc of 6π, so the point sits 45° round the arc centred at (8,
    // 12), normal (cos −π/4, sin −π/4).
    p = Field::geometry(3 * kPi / Field::edgeLength(narrow), narrow);
    EXPECT_NEAR(std::hypot(p.point.x() - 8, p.point.y() - 12), 12, 1e-9);
    EXPECT_NEAR(p.normal.x(), std::cos(-kPi / 4), 1e-9);
    // A full quarter arc then 10 down the right side: x = 20, y = 12 + 10 = 22.
    p = Field::geometry((6 * kPi + 10) / Field::edgeLength(narrow), narrow);
    EXPECT_NEAR(p.point.x(), 20, 1e-9);
    EXPECT_NEAR(p.point.y(), 22, 1e-9);
}

// Paints onto a transparent image with a 28-point margin so light outside the edge stays in the
// image; panel coordinates are offset by (28, 28).
QImage drawn(QSizeF size, double time = 0, double intensity = 0.35)
{
    const int margin = 28;
    QImage image(int(size.width()) + 2 * margin, int(size.height()) + 2 * margin, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.translate(margin, margin);
    Field::draw(painter, size, time, intensity);
    return image;
}

// Counts every pixel with any alpha at all, so a single faint pixel makes a rectangle lit.
int litPixels(const QImage& image)
{
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            count += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    }
    return count;
}

TEST(SubtitleAdjustmentEdgeFieldTest, RectanglesBelowSixtyPointsStayDark)
{
    // Below 60 points in either direction nothing is drawn; at 60 × 60 well over 500 pixels light.
    EXPECT_EQ(litPixels(drawn(QSizeF(59, 200))), 0);
    EXPECT_EQ(litPixels(drawn(QSizeF(200, 59))), 0);
    EXPECT_GT(litPixels(drawn(QSizeF(60, 60))), 500);
}

TEST(SubtitleAdjustmentEdgeFieldTest, LightClosesRoundTheEdgeAndIsBrightestAtTheLobes)
{
    const QSizeF size(900, 160);
    const QImage image = drawn(size);
    // Every point just outside the edge, all the way round including across position 0, carries light.
    for (int i = 0; i < 720; ++i) {
        const Field::EdgePoint p = Field::geometry(i / 720.0, size);
        const QPointF probe = p.point + 1.0 * p.normal + QPointF(28, 28);
        EXPECT_GT(qAlpha(image.pixel(probe.toPoint())), 8) << "gap at " << i / 720.0;
    }
    // The first lobe (bright, near position 0.07 at clock 0) against the dark stretch near 0.28.
    auto alphaOutside = [&](double position) {
        const Field::EdgePoint p = Field::geometry(position, size);
        return qAlpha(image.pixel((p.point + 4.0 * p.normal + QPointF(28, 28)).toPoint()));
    };
    // Measured 4 points out, the lobe must beat the dark stretch by 30 alpha levels, in line with
    // sample alphas 0.537 against 0.170.
    EXPECT_GT(alphaOutside(0.06), alphaOutside(0.28) + 30);
}

TEST(SubtitleAdjustmentEdgeFieldTest, LightLinesUpWithTheEdgeAtEveryDeviceScale)
{
    // The same light on devices of 1, 1.5 and 2 pixels per point, and through a painter moved by a
    // fraction of a point: lit just outside the edge all the way round, clear in the middle of the
    // rectangle and near the view's outer border, which the light never reaches.
    const QSizeF size(300, 90);
    const double margin = 28;
    struct Case {
        double ratio;
        QPointF shift;
    };
    // The fractional shift checks a painter translated by part of a point.
    for (const Case c : {Case {1, {0, 0}}, Case {1.5, {0, 0}}, Case {2, {0, 0}}, Case {1, {0.4, 0.7}}}) {
        // The image is sized in device pixels, rounded up so the whole margin fits at ratio 1.5.
        QImage image(int(std::ceil((size.width() + 2 * margin) * c.ratio)), int(std::ceil((size.height() + 2 * margin) * c.ratio)),
            QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(c.ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.translate(QPointF(margin, margin) + c.shift);
        Field::draw(painter, size, 1.3, 0.35);
        painter.end();
        const auto alphaAt = [&](QPointF point) {
            // Panel point to device pixel: add margin and shift, scale by the ratio, then
            // truncate.
            const QPointF pixel = (point + QPointF(margin, margin) + c.shift) * c.ratio;
            return qAlpha(image.pixel(int(pixel.x()), int(pixel.y())));
        };
        for (int i = 0; i < 360; ++i) {
            const Field::EdgePoint p = Field::geometry(i / 360.0, size);
            EXPECT_GT(alphaAt(p.point + 1.0 * p.normal), 8) << "ratio " << c.ratio << ": gap at " << i / 360.0;
            // 14 points inside the edge must stay fully clear.
            EXPECT_EQ(alphaAt(p.point - 14.0 * p.normal), 0) << "ratio " << c.ratio << ": light deep inside at " << i / 360.0;
        }
        EXPECT_EQ(alphaAt(QPointF(size.width() / 2, size.height() / 2)), 0) << c.ratio;
        // 27 points out lies one point within the 28-point margin, next to the image's outer
        // border.
        for (const QPointF border : {QPointF(-27, -27), QPointF(size.width() / 2, -27), QPointF(size.width() + 27, size.height() / 2),
                 QPointF(size.width() + 27, size.height() + 27)})
            EXPECT_EQ(alphaAt(border), 0) << "ratio " << c.ratio << " at " << border.x() << ", " << border.y();
    }
}

} // namespace
} // namespace sonvela
