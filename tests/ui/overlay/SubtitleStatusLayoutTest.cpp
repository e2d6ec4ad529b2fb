#include "ui/overlay/SubtitlePanel.h"
#include "ui/overlay/SubtitleFonts.h"
#include "ui/overlay/SubtitleStatusLayout.h"

#include <QFontInfo>
#include <QFontMetricsF>

#include <gtest/gtest.h>

#include <cmath>

namespace sonvela {
namespace {

double measuredLineHeight(double fontSize)
{
    // The tallest face of the family list: the CJK face, so the figures are those of the CJK face alone.
    QFont face = SubtitleFonts::lineFont(fontSize);
    face.setFamilies({QStringLiteral("Noto Sans CJK SC")});
    const QFontMetricsF metrics(face, SubtitleFonts::measuringDevice());
    return std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()) + 2;
}

TEST(SubtitleStatusLayoutTest, LineHeightIsMeasuredFromThePinnedFont)
{
    EXPECT_EQ(QFontInfo(SubtitleFonts::lineFont(20)).family(), QStringLiteral("Noto Sans"));
    EXPECT_EQ(SubtitleFonts::lineFont(20).families(),
        (QStringList {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")}));
    const double expected[] = {23, 31, 46};
    int index = 0;
    for (double size : {14.0, 20.0, 30.0}) {
        const double height = SubtitleStatusLayout::lineHeight(size);
        EXPECT_EQ(height, measuredLineHeight(size));
        EXPECT_EQ(height, expected[index++]) << size;
        // Noto Sans CJK's line is about 1.45 em: well above the font size itself.
        EXPECT_GT(height, size * 1.3 + 2);
        EXPECT_LT(height, size * 1.6 + 3);
    }
}

TEST(SubtitleStatusLayoutTest, ViewportHeight)
{
    const double line = SubtitleStatusLayout::lineHeight(20);
    EXPECT_EQ(SubtitleStatusLayout::viewportHeight(0, 20), 0);
    EXPECT_EQ(SubtitleStatusLayout::viewportHeight(1, 20), line);
    EXPECT_EQ(SubtitleStatusLayout::viewportHeight(3, 20), 3 * line + 8);
}

TEST(SubtitleStatusLayoutTest, RingSquare)
{
    const double line = SubtitleStatusLayout::lineHeight(20);
    const double offset = std::floor(SubtitleStatusLayout::viewportHeight(3, 20) + 4 - (line + 24) / 2);
    // A tall area: the ring's centre is level with the first row's middle, counted from the bottom.
    const QRectF tall(100, 50, 900, 300);
    EXPECT_EQ(SubtitleStatusLayout::rect(tall, 3, 20), QRectF(114, 350 - offset - 24, 24, 24));
    // An area lower than the offset: the ring's top stays at the area's top.
    EXPECT_EQ(SubtitleStatusLayout::rect(QRectF(0, 0, 400, 40), 3, 20), QRectF(14, 0, 24, 24));
    // Lower than the ring, or an offset below 0: the ring sits at the bottom edge.
    EXPECT_EQ(SubtitleStatusLayout::rect(QRectF(0, 0, 400, 20), 3, 20), QRectF(14, -4, 24, 24));
    EXPECT_EQ(SubtitleStatusLayout::rect(QRectF(0, 0, 400, 300), 0, 20), QRectF(14, 276, 24, 24));
}

TEST(SubtitleStatusLayoutTest, MinimumPanelHeightForRowsAndFontSizes)
{
    struct Case {
        int rows;
        double fontSize;
    };
    const Case cases[] = {{2, 14}, {3, 20}, {4, 20}, {4, 30}, {2, 40}, {0, 20}};
    for (const Case& c : cases) {
        const double line = measuredLineHeight(c.fontSize);
        const double expected = std::max({125.0, c.fontSize * c.rows * 1.45 + 52,
            std::max(c.rows - 1, 0) * 7 + line * c.rows + 74});
        EXPECT_DOUBLE_EQ(SubtitlePanel::minimumHeight(c.rows, c.fontSize), expected) << c.rows << " × " << c.fontSize;
    }
    // With Noto's taller line the row term wins at 2 rows of 14 pt, where a 19 pt line would give the
    // 125 pt floor.
    EXPECT_EQ(SubtitlePanel::minimumHeight(2, 14), 7 + 2 * measuredLineHeight(14) + 74);
    EXPECT_EQ(SubtitlePanel::minimumHeight(4, 30), 21 + 4 * measuredLineHeight(30) + 74);
}

} // namespace
} // namespace sonvela
