// The capsule measurement on synthetic screenshots, and the sub-runs' file names and area thresholds.
#include "validation/auralume/AuralumePixelValidation.h"
#include "validation/auralume/AuralumeQualityMeasure.h"
#include "validation/auralume/AuralumeQualityValidation.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>

namespace {

using sonvela::AuralumePixelValidation;
using sonvela::AuralumeQualityMeasure;
using sonvela::AuralumeQualityValidation;

// A plain ARGB32 picture of one colour, 300 × 200 pixels unless a size is given.
QImage filled(QColor colour, QSize size = QSize(300, 200))
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// A 44 × 20 pt capsule outline (scale 2) with its top-left corner at (x0, y0) pixels: a white stroke along
// the inside of the rounded ends, as a light-effect rim looks against a dark backdrop.
QImage capsule(int x0, int y0, bool gapInLeftEnd, QColor stroke = Qt::white)
{
    // Antialiasing is off so the stroke has crisp code values: the 2 px pen centred on the 86 × 38
    // px path covers x0 to x0 + 88 and y0 to y0 + 40 pixels, which is 44 × 20 pt at scale 2.
    QImage image = filled(Qt::black);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPen pen(stroke);
    pen.setWidthF(2);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(x0 + 1, y0 + 1, 86, 38), 19, 19);
    if (gapInLeftEnd)
        painter.fillRect(QRect(x0, y0 + 17, 12, 6), Qt::black); // cuts the leftmost point
    return image;
}

TEST(AuralumeQualityMeasure, AUniformWhiteCapsuleFillsItsRegions)
{
    const QImage white = filled(Qt::white);
    // The same picture serves as screenshot and background, which is why no outline shows up in
    // the arc bins.
    const QJsonObject metrics = AuralumeQualityMeasure::measure(white, white, 40, 30, 2);
    EXPECT_EQ(metrics.size(), 11);
    EXPECT_EQ(metrics.value("core_peak_codevalue").toDouble(), 255);
    EXPECT_EQ(metrics.value("core_min_codevalue").toDouble(), 255);
    // A white screenshot fills the whole core region: 62 × 20 = 1240 pixels at scale 2.
    EXPECT_EQ(metrics.value("core_area_above200_px").toInt(), 62 * 20);
    EXPECT_EQ(metrics.value("core_area_above160_px").toInt(), 62 * 20);
    EXPECT_EQ(metrics.value("core_area_below195_px").toInt(), 0);
    EXPECT_EQ(metrics.value("glyph_area_above200_px").toInt(), 72 * 28);
    EXPECT_EQ(metrics.value("core_midtone_area_60_160_px").toInt(), 0);
    EXPECT_EQ(metrics.value("outer_halo_mean_deficit").toDouble(), 0);
    // Nothing differs from the background: no arc.
    EXPECT_EQ(metrics.value("left_connected_arc_bins").toInt(), 0);
    EXPECT_EQ(metrics.value("right_connected_arc_bins").toInt(), 0);
}

TEST(AuralumeQualityMeasure, GreyLevelsLandInTheirBands)
{
    struct Case {
        int grey;
        int above200, above160, below195, midtone;
    };
    const int core = 62 * 20;
    // These cases bracket each band's edges: 201 and 199 for above 200, 161 and 159 for above 160,
    // 199 and 194 for below 195, and 61 and 59 for the 60 to 160 midtone band.
    for (const Case& c : std::vector<Case> { { 201, core, core, 0, 0 }, { 199, 0, core, 0, 0 }, { 194, 0, core, core, 0 },
             { 161, 0, core, core, 0 }, { 159, 0, 0, core, core }, { 61, 0, 0, core, core }, { 59, 0, 0, core, 0 } }) {
        const QImage grey = filled(QColor(c.grey, c.grey, c.grey));
        const QJsonObject metrics = AuralumeQualityMeasure::measure(grey, grey, 10, 10, 2);
        SCOPED_TRACE(c.grey);
        EXPECT_NEAR(metrics.value("core_peak_codevalue").toDouble(), c.grey, 1e-9);
        EXPECT_EQ(metrics.value("core_area_above200_px").toInt(), c.above200);
        EXPECT_EQ(metrics.value("core_area_above160_px").toInt(), c.above160);
        EXPECT_EQ(metrics.value("core_area_below195_px").toInt(), c.below195);
        EXPECT_EQ(metrics.value("core_midtone_area_60_160_px").toInt(), c.midtone);
        // The halo deficit is 255 minus the grey level: 201 gives 54, and 59 gives 196.
        EXPECT_NEAR(metrics.value("outer_halo_mean_deficit").toDouble(), 255 - c.grey, 1e-9);
    }
}

TEST(AuralumeQualityMeasure, AWholeOutlineSpansEveryBinAndAGapBreaksIt)
{
    const QImage background = filled(Qt::black);
    // An unbroken outline fills all 32 bins at each end.
    const QJsonObject whole = AuralumeQualityMeasure::measure(capsule(60, 50, false), background, 60, 50, 2);
    EXPECT_EQ(whole.value("left_connected_arc_bins").toInt(), 32);
    EXPECT_EQ(whole.value("right_connected_arc_bins").toInt(), 32);

    // Only the left end is cut, so its count falls below 32 but stays above 0, while the right end
    // keeps all 32 bins.
    const QJsonObject broken = AuralumeQualityMeasure::measure(capsule(60, 50, true), background, 60, 50, 2);
    EXPECT_LT(broken.value("left_connected_arc_bins").toInt(), 32);
    EXPECT_GT(broken.value("left_connected_arc_bins").toInt(), 0);
    EXPECT_EQ(broken.value("right_connected_arc_bins").toInt(), 32);

    // The outline counts from a difference of 3 code values on: 2 is no outline at all.
    for (const auto& [grey, bins] : { std::pair { 2, 0 }, std::pair { 3, 32 } }) {
        // The stroke is drawn in this grey on black, so its difference from the background is
        // exactly the grey level.
        const QJsonObject faint = AuralumeQualityMeasure::measure(capsule(60, 50, false, QColor(grey, grey, grey)), background, 60, 50, 2);
        EXPECT_EQ(faint.value("left_connected_arc_bins").toInt(), bins) << grey;
        EXPECT_EQ(faint.value("right_connected_arc_bins").toInt(), bins) << grey;
    }

    // Half a pixel off the corner the grid grows by a column and a row, and the outline is still found.
    const QJsonObject fractional = AuralumeQualityMeasure::measure(capsule(60, 50, false), background, 59.5, 49.5, 2);
    // At 59.5, 49.5 the right end still gets all 32 bins.
    EXPECT_EQ(fractional.value("right_connected_arc_bins").toInt(), 32);
}

TEST(AuralumeQualityMeasure, ACapsuleOutsideTheImageReadsAsBlack)
{
    // A 50 × 50 picture with the capsule at 400, 400 lies wholly outside the picture.
    const QImage white = filled(Qt::white, QSize(50, 50));
    const QJsonObject metrics = AuralumeQualityMeasure::measure(white, white, 400, 400, 2);
    EXPECT_EQ(metrics.value("core_peak_codevalue").toDouble(), 0);
    EXPECT_EQ(metrics.value("core_area_below195_px").toInt(), 62 * 20);
    EXPECT_EQ(metrics.value("left_connected_arc_bins").toInt(), 0);
    // A pixel outside the picture reads as code value 0, even on a white picture.
    EXPECT_EQ(AuralumeQualityMeasure::codeValue(white, -1, 0), 0);
}

TEST(AuralumeSubRunNames, FileNamesFollowTheirPatterns)
{
    // Equal X and Y offsets share one `offset` part, with the value times 1000 (0.375 gives 375);
    // unequal offsets are written apart as X and Y.
    EXPECT_EQ(AuralumePixelValidation::fileName("after", 44, 20, 0, 0), "after-44x20-offset0.png");
    EXPECT_EQ(AuralumePixelValidation::fileName("after", 44, 20, 0, 0.125), "after-44x20-offsetX0-Y125.png");
    EXPECT_EQ(AuralumePixelValidation::fileName("after", 44, 20, 0.125, 0), "after-44x20-offsetX125-Y0.png");
    EXPECT_EQ(AuralumePixelValidation::fileName("after", 66, 30, 0.375, 0.375), "after-66x30-offset375.png");
    // The index has two digits, the phase two integer digits and two decimals (4.36 gives 04.36),
    // and each offset is its value times 1000 in three digits.
    EXPECT_EQ(AuralumeQualityValidation::fileName(0, 0.9, 0, 0), "quiet-00-phase00.90-x000-y000.png");
    EXPECT_EQ(AuralumeQualityValidation::fileName(23, 12.4, 0, 0), "quiet-23-phase12.40-x000-y000.png");
    EXPECT_EQ(AuralumeQualityValidation::fileName(25, 4.36, 0, 0.125), "quiet-25-phase04.36-x000-y125.png");
    EXPECT_EQ(AuralumeQualityValidation::fileName(39, 4.36, 0.375, 0.375), "quiet-39-phase04.36-x375-y375.png");
    // The scale is always written with one decimal: 2 gives "2.0".
    EXPECT_EQ(AuralumePixelValidation::scaleText(2), "2.0");
    EXPECT_EQ(AuralumePixelValidation::scaleText(1.5), "1.5");
}

TEST(AuralumeSubRunNames, AreaThresholdsFollowThePixelArea)
{
    // The thresholds are given for scale 2 and grow with the pixel area, (scale / 2)²: 12 gives 12
    // × 2.25 = 27 at scale 3 and 3 at scale 1. The cases here drop fractions, so 50 gives 112.5,
    // written as 112, and 12.5, written as 12.
    const int pixels[] = { 12, 50, 25, 40, 24 };
    const std::vector<std::pair<double, std::vector<int>>> table = {
        { 2, { 12, 50, 25, 40, 24 } }, { 3, { 27, 112, 56, 90, 54 } }, { 1, { 3, 12, 6, 10, 6 } } };
    for (const auto& [scale, expected] : table) {
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(AuralumeQualityValidation::areaThreshold(pixels[i], scale), expected[i]) << scale << " " << pixels[i];
    }
}

} // namespace
