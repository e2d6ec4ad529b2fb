/*
 * Tests SubtitlePagination::pages, which lays text into lines as wide as the panel width less 12
 * points, never below 180, and groups at most maxRows lines into each page. Pages are plain
 * strings, so joining them must give back the input exactly, line breaks included.
 * DeterministicTypesetter makes each character as wide as the font size, and one test swaps in a
 * typesetter whose break answers run past the end of the text.
 */
#include "core/subtitles/SubtitlePagination.h"

#include "support/core/DeterministicTypesetter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <cmath>

using sonvela::SubtitlePagination::pages;
using sonvela::test::DeterministicTypesetter;

namespace {

// `count` distinct CJK characters, each 20 points wide at font size 20.
QString han(int count, int first = 0)
{
    // Each character is one UTF-16 unit, so page.size() counts characters.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(0x4E00 + first + i);
    return text;
}

// Turns the result into a QStringList so whole page lists compare in one assertion.
QStringList asList(const std::vector<QString>& pages)
{
    return QStringList(pages.begin(), pages.end());
}

// One shared typesetter serves all tests; pages takes it as a const object.
const DeterministicTypesetter typesetter;

} // namespace

TEST(SubtitlePaginationTest, EmptyTextHasNoPagesAndShortTextIsOnePage)
{
    EXPECT_TRUE(pages(typesetter, QString(), 850, 20, 3).empty());
    EXPECT_EQ(asList(pages(typesetter, QStringLiteral("你好"), 850, 20, 3)), QStringList { QStringLiteral("你好") });
}

TEST(SubtitlePaginationTest, LineWidthIsTwelvePointsLessButNeverBelow180)
{
    // At font size 20 a line of 180 points holds 9 characters, one of 200 points 10.
    const QString text = han(30);
    struct Case {
        double maxWidth;
        int charactersPerPage;
    };
    // 192 − 12 = 180 holds 9; 191 − 12 = 179 is raised to 180, still 9; 212 − 12 = 200 holds 10;
    // 150 and −5 also fall to the 180 floor.
    for (const Case& c : { Case { 150, 9 }, Case { 192, 9 }, Case { 191, 9 }, Case { 212, 10 }, Case { -5, 9 } }) {
        const std::vector<QString> result = pages(typesetter, text, c.maxWidth, 20, 1);
        ASSERT_FALSE(result.empty()) << c.maxWidth;
        EXPECT_EQ(result.front().size(), c.charactersPerPage) << "maxWidth " << c.maxWidth;
    }
    // A NaN width also lays out at the minimum instead of producing one character per line.
    EXPECT_EQ(pages(typesetter, text, std::nan(""), 20, 1).front().size(), 9);
}

TEST(SubtitlePaginationTest, PagesHoldAtMostMaxRowsLines)
{
    const QString text = han(63); // seven lines of 9 at 192 points
    struct Case {
        int maxRows;
        std::vector<int> pageLengths;
    };
    // Seven lines of 9: with 3 rows they group 3 + 3 + 1 = 27, 27, 9 characters; a maxRows of 0 or
    // below acts as 1.
    const Case cases[] = {
        { 3, { 27, 27, 9 } },
        { 7, { 63 } },
        { 2, { 18, 18, 18, 9 } },
        { 1, { 9, 9, 9, 9, 9, 9, 9 } },
        { 0, { 9, 9, 9, 9, 9, 9, 9 } },
        { -4, { 9, 9, 9, 9, 9, 9, 9 } },
    };
    for (const Case& c : cases) {
        const std::vector<QString> result = pages(typesetter, text, 192, 20, c.maxRows);
        std::vector<int> lengths;
        for (const QString& page : result)
            lengths.push_back(static_cast<int>(page.size()));
        EXPECT_EQ(lengths, c.pageLengths) << "maxRows " << c.maxRows;
        // Joining the pages must rebuild the input, so no character is lost or added at the
        // breaks.
        EXPECT_EQ(asList(result).join(QString()), text);
    }
}

TEST(SubtitlePaginationTest, LineBreaksStayInThePages)
{
    // A line ends just after its line feed, "\r\n" stays one break, and the blank line between is
    // a line of its own.
    const QString text = QStringLiteral("一二三\n四五六\r\n\n七");
    const std::vector<QString> result = pages(typesetter, text, 192, 20, 1);
    EXPECT_EQ(asList(result),
        (QStringList { QStringLiteral("一二三\n"), QStringLiteral("四五六\r\n"), QStringLiteral("\n"), QStringLiteral("七") }));
    // With 2 rows the first page takes the first two lines and the second page takes the blank
    // line and 七.
    EXPECT_EQ(asList(pages(typesetter, text, 192, 20, 2)),
        (QStringList { QStringLiteral("一二三\n四五六\r\n"), QStringLiteral("\n七") }));
}

TEST(SubtitlePaginationTest, TextThatNeverFitsIsCutOneCharacterAtATime)
{
    // At font size 500 not even one character fits 180 points: each line takes one user-perceived
    // character, so surrogate pairs and combining sequences stay whole.
    const QString text = QStringLiteral("A😀e\u0301字");
    EXPECT_EQ(asList(pages(typesetter, text, 192, 500, 1)),
        (QStringList { QStringLiteral("A"), QStringLiteral("😀"), QStringLiteral("e\u0301"), QStringLiteral("字") }));
    // With 3 rows the first three one-character lines share a page.
    EXPECT_EQ(asList(pages(typesetter, text, 192, 500, 3)),
        (QStringList { QStringLiteral("A😀e\u0301"), QStringLiteral("字") }));
}

TEST(SubtitlePaginationTest, AnswersBeyondTheTextAreCutToWhatIsLeft)
{
    // A typesetter that claims everything always fits.
    struct Generous final : sonvela::SubtitleTypesetter {
        struct Everything final : Text {
            // Claims a break at 1000 for any start, far past the 3-character text, with every
            // character one unit long.
            int suggestLineBreak(int, double) override { return 1000; }
            int composedCharacterLength(int) const override { return 1; }
        };
        std::unique_ptr<Text> typeset(const QString&, double) const override { return std::make_unique<Everything>(); }
    };
    // The oversized answer is cut to the 3 characters left, giving one page.
    EXPECT_EQ(asList(pages(Generous(), QStringLiteral("abc"), 192, 20, 1)), QStringList { QStringLiteral("abc") });
}
