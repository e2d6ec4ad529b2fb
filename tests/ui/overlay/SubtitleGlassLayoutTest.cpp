/*
 * Tests of SubtitleGlassLayout::rows, which turns subtitle lines into visual rows for a maximum
 * width, a font size of 20 and a row limit. Each row carries an id of the form line id, ":visual:"
 * and a segment index. It also carries its text, a whole-number width, its share of the line's
 * confirmed characters, the line's opacity and an isNewest flag. The cases cover wrapping, line
 * breaks, the row limit, and widths too small to hold anything.
 */
#include "ui/overlay/SubtitleGlassLayout.h"

#include "core/base/TextMeasures.h"

#include <gtest/gtest.h>

#include <cmath>

namespace sonvela {
namespace {

// The confirmed count defaults to 0 and the opacity to 1.
SubtitleLine line(const QString& id, const QString& text, int64_t confirmed = 0, double opacity = 1.0)
{
    return SubtitleLine {id, text, confirmed, true, opacity};
}

// Chinese text with no spaces, so at width 180 the breaks must fall between characters.
const QString kChinese = QStringLiteral("这是一段很长的中文字幕，用来检查换行是否正确地把文本分成多行显示在面板里。");

TEST(SubtitleGlassLayoutTest, NoLinesOrOnlyEmptyTextsGiveNoRows)
{
    EXPECT_TRUE(SubtitleGlassLayout::rows({}, 500, 20, 3).empty());
    EXPECT_TRUE(SubtitleGlassLayout::rows({line("a", ""), line("b", "")}, 500, 20, 3).empty());
    // A row limit of zero or below yields nothing, even for non-empty text.
    EXPECT_TRUE(SubtitleGlassLayout::rows({line("a", "hello")}, 500, 20, 0).empty());
    EXPECT_TRUE(SubtitleGlassLayout::rows({line("a", "hello")}, 500, 20, -1).empty());
}

TEST(SubtitleGlassLayoutTest, LongLinesWrapIntoRowsThatFitAndLoseNoCharacter)
{
    // A word wider than 180 forces a break inside the word.
    const QString mixed = QStringLiteral("字幕 with an extraordinarilylongenglishwordthatcannotfit 在中文里");
    for (const QString& text : {kChinese, mixed}) {
        const double maxWidth = 180;
        const auto rows = SubtitleGlassLayout::rows({line("l", text)}, maxWidth, 20, 100);
        ASSERT_GT(rows.size(), 1u) << text.toStdString();
        QString joined;
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].id, QStringLiteral("l:visual:%1").arg(i));
            EXPECT_LE(rows[i].width, maxWidth);
            // The reported width is rounded up to a whole number and stays within the maximum. The
            // measured typographic width may still run up to 0.5 over it.
            EXPECT_EQ(rows[i].width, std::ceil(rows[i].width));
            EXPECT_LE(SubtitleGlassLayout::typographicWidth(rows[i].text, 20), maxWidth + 0.5) << rows[i].text.toStdString();
            joined += rows[i].text;
        }
        // Segments break at spaces, which stay with their row; nothing is dropped.
        EXPECT_EQ(joined, text);
    }
}

TEST(SubtitleGlassLayoutTest, LineBreakSegmentsGiveNoRowButKeepTheirNumber)
{
    // The empty segment between the two line breaks makes no row but still takes an index, so the
    // second text row is numbered 2.
    const auto rows = SubtitleGlassLayout::rows({line("x", QStringLiteral("上一行\n\n下一行"))}, 600, 20, 5);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].text, QStringLiteral("上一行"));
    EXPECT_EQ(rows[0].id, QStringLiteral("x:visual:0"));
    EXPECT_EQ(rows[1].text, QStringLiteral("下一行"));
    EXPECT_EQ(rows[1].id, QStringLiteral("x:visual:2"));
}

TEST(SubtitleGlassLayoutTest, ConfirmedCharactersSpreadOverTheRows)
{
    const auto all = SubtitleGlassLayout::rows({line("c", kChinese)}, 180, 20, 100);
    ASSERT_GE(all.size(), 3u);
    const int64_t firstRow = TextMeasures::characterCount(all[0].text);
    const int64_t total = TextMeasures::characterCount(kChinese);
    struct Case {
        int64_t confirmed;
        std::vector<int64_t> expected; // for the first three rows
    };
    const int64_t second = TextMeasures::characterCount(all[1].text);
    const int64_t third = TextMeasures::characterCount(all[2].text);
    // Confirmed characters fill the rows in order. For example, firstRow + 2 fills the first row
    // and gives 2 to the second. Counts at or beyond the total fill every row, and a negative
    // count gives 0 everywhere.
    const Case cases[] = {
        {0, {0, 0, 0}},
        {firstRow + 2, {firstRow, 2, 0}},
        {total, {firstRow, second, third}},
        {total + 50, {firstRow, second, third}},
        {-4, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        // With a limit of 3, the rows must split exactly as in the unlimited layout above.
        const auto rows = SubtitleGlassLayout::rows({line("c", kChinese, c.confirmed)}, 180, 20, 3);
        ASSERT_EQ(rows.size(), 3u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(rows[i].confirmedCharacters, c.expected[i]) << "confirmed " << c.confirmed << " row " << i;
    }
}

TEST(SubtitleGlassLayoutTest, RowLimitKeepsTheFirstRowsInLineOrder)
{
    const QList<SubtitleLine> lines {line("a", kChinese, 0, 0.5), line("b", QStringLiteral("第二行"))};
    // A limit of 1 keeps only line a's first row, which carries the line's 0.5 opacity.
    const auto one = SubtitleGlassLayout::rows(lines, 180, 20, 1);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, QStringLiteral("a:visual:0"));
    EXPECT_EQ(one[0].opacity, 0.5);
    EXPECT_TRUE(one[0].isNewest);

    // At width 2000 each line fits on one row, so b's row follows a's.
    const auto wide = SubtitleGlassLayout::rows(lines, 2000, 20, 4);
    ASSERT_EQ(wide.size(), 2u);
    EXPECT_EQ(wide[1].id, QStringLiteral("b:visual:0"));
}

TEST(SubtitleGlassLayoutTest, TinyWidthStillEndsWithOneCharacterPerRow)
{
    // The thumbs-up with its skin-tone modifier stays together in one row. At widths of 1, 0 or
    // −5, each of the three characters still gets a row of its own, and nothing is lost.
    const QString text = QStringLiteral("a👍🏽中");
    for (double width : {1.0, 0.0, -5.0}) {
        const auto rows = SubtitleGlassLayout::rows({line("t", text)}, width, 20, 10);
        ASSERT_EQ(rows.size(), 3u) << width;
        EXPECT_EQ(rows[1].text, QStringLiteral("👍🏽"));
        for (const auto& row : rows)
            EXPECT_LE(row.width, width);
    }
}

} // namespace
} // namespace sonvela
