#include "validation/desktop/SubtitleDesktopCapture.h"

#include <QImage>
#include <gtest/gtest.h>

namespace sonvela {
namespace {

// A 720 × 300 px picture (one pixel per point) of one grey, and the same with a block of pixels changed.
QImage plain(QSize size = { 720, 300 }, int grey = 40)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(QColor(grey, grey, grey));
    return image;
}

QImage changed(const QRect& block, QSize size = { 720, 300 }, int delta = 60)
{
    QImage image = plain(size);
    for (int y = block.top(); y <= block.bottom(); ++y)
        for (int x = block.left(); x <= block.right(); ++x)
            image.setPixelColor(x, y, QColor(40 + delta, 40, 40));
    return image;
}

TEST(SubtitleDesktopCapture, OnlyTheStraightBandOutsideThePanelEdgeCounts)
{
    // Scale 1, inset 40: the panel edge is 40 px in; the band is 3 to 20 px outside it (rows 20…36 above,
    // columns 20…36 to the left), leaving out 24 px beyond each corner.
    struct Case {
        const char* what;
        QRect block;
        int expected;
    };
    const std::vector<Case> cases = {
        { "nothing changed", {}, 0 },
        { "inside the panel edge", QRect(100, 100, 200, 80), 0 },
        { "closer than 3 pt above the edge", QRect(100, 37, 50, 3), 0 },
        { "more than 20 pt above the edge", QRect(100, 0, 50, 20), 0 },
        { "within 24 px beyond a corner", QRect(40, 20, 25, 17), 0 },
        { "one row of the band above", QRect(100, 36, 50, 1), 50 },
        { "the whole depth of the band above", QRect(100, 0, 10, 40), 170 },
        { "the band below", QRect(100, 263, 10, 1), 10 },
        { "the band to the left", QRect(20, 100, 17, 2), 34 },
        { "the band to the right", QRect(683, 100, 17, 1), 17 },
    };
    const QImage before = plain();
    for (const Case& c : cases) {
        const QImage after = c.block.isNull() ? plain() : changed(c.block);
        EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, after, 40), c.expected) << c.what;
    }
}

TEST(SubtitleDesktopCapture, TheBandScalesWithTheCaptureButTheCornerGapDoesNot)
{
    // 1440 px wide (2 px per point): e = 80, n = 6, f = 40; above the panel rows 40…73 count, for columns
    // 105 to W − 105.
    const QSize size(1440, 600);
    const QImage before = plain(size);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(105, 40, 1, 34), size), 40), 34);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(104, 40, 1, 34), size), 40), 0);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(1335, 40, 1, 34), size), 40), 34);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(1336, 40, 1, 34), size), 40), 0);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(500, 39, 1, 1), size), 40), 0);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(QRect(500, 74, 1, 1), size), 40), 0);
}

TEST(SubtitleDesktopCapture, AChangeMustExceedTheColourThreshold)
{
    // 0.018 of a summed component range is 4.59 steps of 255: 4 steps do not count, 5 do.
    const QImage before = plain();
    const QRect block(100, 30, 10, 1);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(block, { 720, 300 }, 4), 40), 0);
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, changed(block, { 720, 300 }, 5), 40), 10);
    // A second picture smaller than the first: pixels it lacks are not counted.
    EXPECT_EQ(SubtitleDesktopCapture::outsideDifference(before, plain(QSize(10, 10), 200), 40), 0);
}

} // namespace
} // namespace sonvela
