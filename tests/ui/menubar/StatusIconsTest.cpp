#include "ui/menubar/StatusIcons.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

// Pixels covered (more than half opaque) in a but not in b.
int coveredOnlyIn(const QImage& a, const QImage& b)
{
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x)
            count += (qAlpha(a.pixel(x, y)) > 127 && qAlpha(b.pixel(x, y)) <= 127) ? 1 : 0;
    }
    return count;
}

TEST(StatusIcons, OutlinedAndFilledMarks)
{
    const QImage outlined = StatusIcons::makeStatusIcon(true, 4.0);
    const QImage filled = StatusIcons::makeStatusIcon(false, 4.0);
    ASSERT_EQ(outlined.size(), QSize(72, 72));
    EXPECT_EQ(outlined.deviceIndependentSize(), QSizeF(18, 18));
    // (5, 10) lies inside the mark's left stroke, between its edges at y 7.75 and 12: covered, in
    // black, when filled.
    const QPoint inside(qRound(5 * 4.0), qRound((18 - 10) * 4.0));
    EXPECT_GT(qAlpha(filled.pixel(inside)), 200);
    EXPECT_EQ(qGray(filled.pixel(inside)), 0);
    // Outside the mark (top left corner, bottom right corner): nothing.
    EXPECT_EQ(qAlpha(filled.pixel(2, 2)), 0);
    EXPECT_EQ(qAlpha(filled.pixel(70, 70)), 0);
    // The outline's pen reaches outside the filled area, the fill covers what the pen leaves open.
    EXPECT_GT(coveredOnlyIn(outlined, filled), 0);
    EXPECT_GT(coveredOnlyIn(filled, outlined), 0);
    // Made once and kept.
    EXPECT_EQ(StatusIcons::idleStatusIcon().cacheKey(), StatusIcons::idleStatusIcon().cacheKey());
    EXPECT_NE(StatusIcons::idleStatusIcon().cacheKey(), StatusIcons::activeStatusIcon().cacheKey());
}

} // namespace
} // namespace sonvela
