/*
 * Tests for QtTextTypesetter against real fonts. They cover the pinned font, where its Text
 * objects suggest line breaks (CJK, Latin words, over-long words, explicit line-break characters,
 * composed characters), and whether the suggested lines fit when drawn. They also run the subtitle
 * timelines and pagination on it, and check punctuation advances and line metrics. The `lines`
 * helper walks `suggestLineBreak` from offset 0, feeding each count back in as the next start.
 * `drawnWidth`, `advanceAt` and `faceAdvance` measure independently of the typesetter so its
 * answers can be checked against them.
 */
#include "platform/text/QtTextTypesetter.h"

#include "core/subtitles/RollingSubtitleTimeline.h"
#include "core/subtitles/SubtitlePagination.h"
#include "core/subtitles/SubtitleTimeline.h"
#include "core/base/TextMeasures.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QFontMetricsF>
#include <QImage>
#include <QStringList>
#include <QTextLayout>

using sonvela::QtTextTypesetter;
using sonvela::SubtitleTypesetter;

namespace {

// Mixes Han text, Latin words, digits and a 45-letter word, so breaking at the widths used below
// meets CJK breaks, word breaks and cuts inside a word.
const QString kMixed = QStringLiteral(
    "今天我们讨论一下 Qt 6 的文本排版性能，以及 CJK 和 Latin 混排时的换行行为。This sentence mixes English words "
    "with 中文字符, numbers like 1234567 and an extraordinarily long word: pneumonoultramicroscopicsilicovolcanoconiosis.");

// Lines of `text` from offset 0, as the typesetter suggests them.
QStringList lines(const SubtitleTypesetter& typesetter, const QString& text, double width, double fontSize)
{
    // One Text object answers every query of the walk, so the lines depend on it giving consistent
    // answers from any offset.
    const std::unique_ptr<SubtitleTypesetter::Text> typeset = typesetter.typeset(text, fontSize);
    QStringList result;
    int start = 0;
    while (start < text.size()) {
        const int count = typeset->suggestLineBreak(start, width);
        // A count of 0 would never advance `start`; the break below stops what would otherwise be
        // an endless loop.
        EXPECT_GE(count, 1) << "at " << start;
        if (count < 1)
            break;
        result << text.mid(start, count);
        start += count;
    }
    return result;
}

// Width of a line as drawn with the typesetter's font on a 96-dpi device, without trailing spaces.
double drawnWidth(const QtTextTypesetter& typesetter, const QString& line, double fontSize)
{
    QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    // 3780 dots per metre × 0.0254 m per inch ≈ 96.01 dpi.
    device.setDotsPerMeterX(3780);
    device.setDotsPerMeterY(3780);
    QString text = line;
    // Trailing spaces are dropped because Latin lines end after a space, and that space need not
    // fit the width.
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return QFontMetricsF(typesetter.font(fontSize), &device).horizontalAdvance(text);
}

// Advance of the character at `index` of `text` set in one line in `font` on the measuring device, as the
// layout places it among its neighbours.
double advanceAt(const QFont& font, const QString& text, int index)
{
    QTextLayout layout(text, font, &QtTextTypesetter::measuringDevice());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    // Design metrics give unhinted advances, so per-character widths can be compared with the em
    // size to within 0.05.
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // NoWrap and a huge width keep the whole text on one line, so the character is shaped among
    // its real neighbours.
    line.setLineWidth(1e6);
    layout.endLayout();
    // The distance between the cursor before and after the character is its advance; every mark
    // tested is a single UTF-16 unit.
    return line.cursorToX(index + 1) - line.cursorToX(index);
}

// Advance of `mark` alone in `family` at `size` points.
double faceAdvance(const char* family, QChar mark, double size)
{
    // A one-family typesetter has no fallback faces, so this is the mark's advance in that face
    // alone.
    QFont face = QtTextTypesetter(QStringList {QString::fromLatin1(family)}, QFont::Normal).font(size);
    return QFontMetricsF(face, &QtTextTypesetter::measuringDevice()).horizontalAdvance(mark);
}

} // namespace

TEST(QtTextTypesetterTest, UsesThePinnedFontAtOnePixelPerPoint)
{
    const QtTextTypesetter typesetter;
    const QFont font = typesetter.font(24);
    EXPECT_EQ(font.families(),
        (QStringList {QStringLiteral("Noto Sans"), QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Color Emoji")}));
    const QFontInfo info(font);
    EXPECT_EQ(info.family(), QStringLiteral("Noto Sans"));
    // Only a lower bound is checked; the test of punctuation below builds a typesetter with
    // QFont::Normal explicitly.
    EXPECT_GE(info.weight(), static_cast<int>(QFont::DemiBold));
    // An ideograph is one em wide: 24 points of our measure at font size 24.
    const std::unique_ptr<SubtitleTypesetter::Text> typeset = typesetter.typeset(QStringLiteral("中文字幕测试"), 24);
    // Three ideographs take 72 and a fourth would need 96, so 72.5 fits exactly three.
    EXPECT_EQ(typeset->suggestLineBreak(0, 24 * 3 + 0.5), 3);
    // 47.5 is just under two ideographs (48), so only one fits from offset 3.
    EXPECT_EQ(typeset->suggestLineBreak(3, 24 * 2 - 0.5), 1);
}

TEST(QtTextTypesetterTest, BreaksBetweenCjkCharactersAtWordsAndInsideLongWords)
{
    const QtTextTypesetter typesetter;
    // Width 241 holds ten ideographs (240) but not eleven (264), so the 14 characters split 10 +
    // 4.
    EXPECT_EQ(lines(typesetter, QStringLiteral("一二三四五六七八九十甲乙丙丁"), 24 * 10 + 1, 24),
        (QStringList { QStringLiteral("一二三四五六七八九十"), QStringLiteral("甲乙丙丁") }));

    // Latin lines end after a space, before the next word.
    const QStringList words = lines(typesetter, QStringLiteral("hello world again and again"), 150, 24);
    ASSERT_GE(words.size(), 2);
    for (qsizetype i = 0; i + 1 < words.size(); ++i)
        EXPECT_TRUE(words[i].endsWith(u' ')) << words[i].toStdString();

    // A word wider than the line is cut inside.
    const QString word = QStringLiteral("pneumonoultramicroscopicsilicovolcanoconiosis");
    const QStringList pieces = lines(typesetter, word, 150, 24);
    // Joining the pieces back into the word shows the cuts neither drop nor add characters.
    EXPECT_GE(pieces.size(), 3);
    EXPECT_EQ(pieces.join(QString()), word);
}

TEST(QtTextTypesetterTest, LineBreakCharactersEndTheLine)
{
    const QtTextTypesetter typesetter;
    struct Case {
        QString text;
        QStringList expected;
    };
    // The break character stays at the end of its line; "\r\n" stays together, and a second "\n"
    // forms a line of its own.
    const Case cases[] = {
        { QStringLiteral("第一行\n第二行"), { QStringLiteral("第一行\n"), QStringLiteral("第二行") } },
        { QStringLiteral("ab\r\ncd"), { QStringLiteral("ab\r\n"), QStringLiteral("cd") } },
        { QStringLiteral("ab\n\ncd"), { QStringLiteral("ab\n"), QStringLiteral("\n"), QStringLiteral("cd") } },
        { QStringLiteral("ab\u2028cd\u2029ef"), { QStringLiteral("ab\u2028"), QStringLiteral("cd\u2029"), QStringLiteral("ef") } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(lines(typesetter, c.text, 1000, 24), c.expected) << c.text.toStdString();
}

TEST(QtTextTypesetterTest, NarrowLinesStillTakeWholeCharacters)
{
    const QtTextTypesetter typesetter;
    // The emoji is a surrogate pair and "e" plus the combining acute is two units, so the lengths
    // are 2, 2 and 1; width 1 fits none of them, yet each line takes one whole character.
    const QString text = QStringLiteral("😀e\u0301中");
    EXPECT_EQ(lines(typesetter, text, 1, 24),
        (QStringList { QStringLiteral("😀"), QStringLiteral("e\u0301"), QStringLiteral("中") }));
    const std::unique_ptr<SubtitleTypesetter::Text> typeset = typesetter.typeset(text, 24);
    EXPECT_EQ(typeset->composedCharacterLength(0), 2);
    EXPECT_EQ(typeset->composedCharacterLength(2), 2);
    EXPECT_EQ(typeset->composedCharacterLength(4), 1);
    // Offset 5 equals the text's length.
    EXPECT_EQ(typeset->suggestLineBreak(5, 100), 0) << "nothing starts at the end of the text";
}

TEST(QtTextTypesetterTest, LinesFitTheWidthAndQueriesMayStartAnywhere)
{
    const QtTextTypesetter typesetter;
    for (const double width : { 180.0, 420.0, 892.0 }) {
        const QStringList sequential = lines(typesetter, kMixed, width, 24);
        EXPECT_EQ(sequential.join(QString()), kMixed);
        int start = 0;
        for (const QString& line : sequential) {
            // A single character may be wider than the line (as the narrow-width test forces), so
            // only longer lines are held to the width.
            if (sonvela::TextMeasures::characterCount(line) > 1) {
                // The half point allows for rounding between the typesetter's measure and the
                // drawn metrics.
                EXPECT_LE(drawnWidth(typesetter, line, 24), width + 0.5) << line.toStdString();
            }
            // A fresh text asked at this offset first suggests the same line.
            EXPECT_EQ(typesetter.typeset(kMixed, 24)->suggestLineBreak(start, width), line.size()) << start;
            start += static_cast<int>(line.size());
        }
    }
    // At font size 14 the same text needs fewer lines than at 24.
    EXPECT_GT(lines(typesetter, kMixed, 420, 24).size(), lines(typesetter, kMixed, 420, 14).size());
}

TEST(QtTextTypesetterTest, TimelinesOnTheRealTypesetter)
{
    const auto typesetter = std::make_shared<QtTextTypesetter>();

    // The clause view after a change of speaker shows only the new speaker.
    sonvela::SubtitleTimeline clauses(typesetter, false, false);
    sonvela::TranslationSentence first;
    first.id = QStringLiteral("1");
    first.targetText = QStringLiteral("你好");
    first.isFinal = true;
    first.endTime = 1000;
    first.speakerID = 1;
    sonvela::TranslationSentence second = first;
    second.id = QStringLiteral("2");
    second.targetText = QStringLiteral("再见");
    second.isFinal = false;
    second.endTime = 2000;
    second.speakerID = 2;
    clauses.accept(first, 0);
    // The second sentence has a different speakerID from the first.
    clauses.accept(second, 0.1);
    const std::vector<sonvela::SubtitleLine> shown = clauses.visibleLines(0.1, 850, 24, 3);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, QStringLiteral("再见"));

    // Rolling rows of a long mixed sentence cover its text and fit the panel.
    sonvela::RollingSubtitleTimeline rolling(typesetter);
    sonvela::TranslationSentence sentence;
    sentence.id = QStringLiteral("s");
    sentence.targetText = kMixed + kMixed;
    sentence.isFinal = true;
    rolling.accept(sentence, 0);
    const std::vector<sonvela::SubtitleLine> rows = rolling.visibleLines(0, 500, 24, 50);
    ASSERT_GE(rows.size(), 4u);
    QString joined;
    for (const sonvela::SubtitleLine& row : rows) {
        joined += row.text;
        if (sonvela::TextMeasures::characterCount(row.text) > 1) {
            EXPECT_LE(drawnWidth(*typesetter, row.text, 24), 492.5) << row.text.toStdString();
        }
    }
    // The rows together equal the text, so rolling neither drops nor repeats any of it.
    EXPECT_EQ(joined, kMixed + kMixed);

    const std::vector<QString> pages = sonvela::SubtitlePagination::pages(*typesetter, kMixed, 500, 24, 2);
    EXPECT_GE(pages.size(), 2u);
    QString rejoined;
    for (const QString& page : pages)
        rejoined += page;
    // The pages, concatenated, give back the text exactly.
    EXPECT_EQ(rejoined, kMixed);
}

TEST(QtTextTypesetterTest, LatinPunctuationIsProportionalAndCjkMarksStayFullWidth)
{
    constexpr double size = 24;
    const QtTextTypesetter rows(QtTextTypesetter::defaultFamilies(), QFont::Normal);
    const QFont font = rows.font(size);
    struct Case {
        QString text;
        QString marks;
        bool fullWidth;
    };
    const Case cases[] = {
        {QStringLiteral("Welcome to today’s show — “live” subtitles…"), QStringLiteral("’—“”…"), false},
        {QStringLiteral("It’s “fine”, isn’t it? Yes: done; ok!"), QStringLiteral("’“”,?:;!"), false},
        {QStringLiteral("你好，欢迎收看。今天、明天！真的？是的：好；"), QStringLiteral("，。、！？：；"), true},
        {QStringLiteral("こんにちは、皆さん。元気ですか？"), QStringLiteral("、。？"), true},
        {QStringLiteral("안녕하세요, 여러분! 오늘은 어때요?"), QStringLiteral(",!?"), false},
        {QStringLiteral("Hello 世界，today’s 字幕。"), QStringLiteral("，’。"), false},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.text.size(); ++i) {
            const QChar mark = c.text[i];
            if (!c.marks.contains(mark))
                continue;
            const double advance = advanceAt(font, c.text, i);
            // These CJK marks must be one em wherever they appear, including in the mixed
            // Latin–Han case where `fullWidth` is false.
            const bool cjkMark = QStringLiteral("，。、！？：；").contains(mark);
            SCOPED_TRACE(QStringLiteral("%1 at %2 of %3").arg(mark).arg(i).arg(c.text).toStdString());
            // The Hangul case has `fullWidth` false, so its ASCII marks are held to the Latin
            // face's widths.
            if (cjkMark || c.fullWidth) {
                EXPECT_NEAR(advance, size, 0.05);
            } else {
                // The Latin face's own width (kerning may take a little off against the neighbour).
                EXPECT_NEAR(advance, faceAdvance(QtTextTypesetter::latinFamily, mark, size), 1.0);
                // The CJK face sets these as full-width marks.
                if (QStringLiteral("’“”").contains(mark)) {
                    // Under half an em, which separates these quotes from the full-width forms the
                    // CJK face would give them.
                    EXPECT_LT(advance, size / 2);
                }
            }
        }
    }
    // Han, kana and Hangul still come from the CJK face: one em for Han and kana.
    for (const QString& text : {QStringLiteral("a字b"), QStringLiteral("aかb")})
        EXPECT_NEAR(advanceAt(font, text, 1), size, 0.05) << text.toStdString();
    // Hangul gets only a lower bound, 0.8 em (19.2 at size 24), not a full em.
    EXPECT_GT(advanceAt(font, QStringLiteral("a한b"), 1), size * 0.8);
}

TEST(QtTextTypesetterTest, LineMetricsAreThoseOfTheTallestFace)
{
    const QtTextTypesetter typesetter;
    const QtTextTypesetter::LineMetrics metrics = typesetter.lineMetrics(20);
    const QFontMetricsF cjk(QtTextTypesetter(QStringList {QString::fromLatin1(QtTextTypesetter::cjkFamily)}).font(20),
        &QtTextTypesetter::measuringDevice());
    const QFontMetricsF latin(QtTextTypesetter(QStringList {QString::fromLatin1(QtTextTypesetter::latinFamily)}).font(20),
        &QtTextTypesetter::measuringDevice());
    const QFontMetricsF emoji(QtTextTypesetter(QStringList {QString::fromLatin1(QtTextTypesetter::emojiFamily)}).font(20),
        &QtTextTypesetter::measuringDevice());
    // The CJK face is the tallest: the list's line is the CJK face's line, as with the CJK face alone.
    EXPECT_GT(cjk.ascent() + cjk.descent(), latin.ascent() + latin.descent());
    EXPECT_GT(cjk.ascent() + cjk.descent(), emoji.ascent() + emoji.descent());
    // Exact equality: the typesetter's line metrics must be the CJK face's own at the same size on
    // the same device.
    EXPECT_EQ(metrics.ascent, cjk.ascent());
    EXPECT_EQ(metrics.descent, cjk.descent());
    EXPECT_EQ(metrics.leading, cjk.leading());
    // A line that mixes the scripts fits within a point of it.
    QTextLayout layout(QStringLiteral("Today’s 字幕 かな 한글 gjpqy 😀"), typesetter.font(20), &QtTextTypesetter::measuringDevice());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    // The one-point allowance covers the mixed line's extent differing slightly from the CJK
    // face's line.
    EXPECT_LE(line.ascent() + line.descent(), metrics.ascent + metrics.descent + 1);
}
