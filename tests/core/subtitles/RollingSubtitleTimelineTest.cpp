/*
 * Exercises RollingSubtitleTimeline, which breaks each sentence's target text into width-limited
 * rows and reveals them over time in a window of at most maxRows rows. Sentences go in through
 * accept(sentence, now) and the window comes back from visibleLines(now, width, fontSize, rows).
 * Rows are laid out on that read, because only the read supplies the width, so pacing, skipped
 * rows and the 5 s idle hold are all judged at the times the tests query. Row ids have the form
 * "id:row:n", and DeterministicTypesetter makes row contents follow from character counts.
 */
#include "core/subtitles/RollingSubtitleTimeline.h"

#include "support/core/DeterministicTypesetter.h"
#include "support/core/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QStringList>

using sonvela::RollingSubtitleTimeline;
using sonvela::SubtitleLine;
using sonvela::TranslationSentence;
using sonvela::test::DeterministicTypesetter;

namespace {

// At font size 10 and a panel 108 points wide, rows are 100 points: 10 CJK characters each.
constexpr double kPanelWidth = 108;
constexpr double kFontSize = 10;

// `count` distinct CJK characters starting at U+4E00 + first.
QString han(int count, int first = 0)
{
    // Each character is one UTF-16 unit and is as wide as the font size, so han(25) gives rows of
    // 10, 10 and 5 at these settings; `first` keeps the texts of different sentences apart so row
    // texts can be compared.
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(0x4E00 + first + i);
    return text;
}

// startTime is left at its default. endTime only orders sentences against each other, while the
// `now` passed to accept and visibleLines counts seconds.
TranslationSentence sentence(const QString& id, const QString& target, bool isFinal = false, int64_t endTime = 0,
    const QString& source = QStringLiteral("source"))
{
    TranslationSentence s;
    s.id = id;
    s.sourceText = source;
    s.targetText = target;
    s.endTime = endTime;
    s.isFinal = isFinal;
    return s;
}

// Collects row ids so a whole window can be checked in one assertion.
QStringList ids(const std::vector<SubtitleLine>& lines)
{
    QStringList result;
    for (const SubtitleLine& line : lines)
        result << line.id;
    return result;
}

class RollingSubtitleTimelineTest : public ::testing::Test {
protected:
    // Every read uses the fixture's panel and font, so rows are always 100 points, 10 characters.
    std::vector<SubtitleLine> linesAt(double now, int rows)
    {
        return timeline.visibleLines(now, kPanelWidth, kFontSize, rows);
    }
    QStringList idsAt(double now, int rows) { return ids(linesAt(now, rows)); }

    // Each test starts from an empty timeline with its own typesetter.
    RollingSubtitleTimeline timeline { std::make_shared<DeterministicTypesetter>() };
};

} // namespace

TEST_F(RollingSubtitleTimelineTest, EmptyTimeline)
{
    // With nothing accepted, every counter and the source text start at zero or empty.
    EXPECT_TRUE(linesAt(0, 3).empty());
    EXPECT_EQ(timeline.sourceText(), QString());
    EXPECT_EQ(timeline.pendingRowCount(), 0);
    EXPECT_EQ(timeline.skippedUnreadRows(), 0);
}

TEST_F(RollingSubtitleTimelineTest, BlankTargetTextChangesNothingNotEvenTheIdleHold)
{
    // The read at 0.25 reveals the single 5-character row and finds nothing pending, so the idle
    // hold runs from 0.25 to 5.25.
    timeline.accept(sentence("a", han(5)), 0);
    ASSERT_EQ(idsAt(0.25, 3), QStringList { "a:row:0" }); // nothing pending from 0.25 on
    // Each blank (null, spaces, mixed whitespace) is tried both as a revision of a with a new
    // source and as a new id b with a later end time; none may touch the source text, the rows or
    // the hold.
    for (const QString& blank : { QString(), QStringLiteral("   "), QStringLiteral("\n\t \r\n") }) {
        timeline.accept(sentence("a", blank, false, 100, QStringLiteral("other source")), 3);
        timeline.accept(sentence("b", blank, false, 100), 3);
    }
    EXPECT_EQ(timeline.sourceText(), QStringLiteral("source"));
    EXPECT_EQ(idsAt(5.0, 3), QStringList { "a:row:0" });
    EXPECT_TRUE(linesAt(5.25, 3).empty()) << "a blank sentence restarted the idle hold";
}

TEST_F(RollingSubtitleTimelineTest, FirstCallBreaksEarlierSentencesAndFillsAtOnce)
{
    // 25 characters at 10 a row give rows of 10, 10 and 5.
    timeline.accept(sentence("a", han(25)), 0);
    EXPECT_EQ(timeline.pendingRowCount(), 0) << "rows laid out before the width is known";
    // The first read reveals all three rows at once, since 4 slots hold them, with no pacing
    // between them.
    const std::vector<SubtitleLine> lines = linesAt(0, 4);
    ASSERT_EQ(ids(lines), (QStringList { "a:row:0", "a:row:1", "a:row:2" }));
    EXPECT_EQ(lines[0].text, han(10));
    EXPECT_EQ(lines[2].text, han(5, 20));
}

TEST_F(RollingSubtitleTimelineTest, RowLimitAndWidthHaveFloors)
{
    // Three user-perceived characters; the emoji is a surrogate pair of two UTF-16 units.
    timeline.accept(sentence("a", QStringLiteral("ab😀")), 0);
    // maxRows 0 behaves as 1; a width of 8 or less breaks at 1 point, where nothing fits, so each row is
    // one user-perceived character.
    EXPECT_EQ(idsAt(0, 0), QStringList { "a:row:0" });
    // Width 8 less 8 leaves 0, which is raised to 1 point.
    const std::vector<SubtitleLine> lines = timeline.visibleLines(0, 8, kFontSize, 5);
    QStringList texts;
    for (const SubtitleLine& line : lines)
        texts << line.text;
    EXPECT_EQ(texts, (QStringList { "a", "b", QStringLiteral("😀") }));
    // Negative maxRows also acts as 1, and since all rows were already revealed the one slot shows
    // the last, row 2.
    EXPECT_EQ(ids(timeline.visibleLines(0, 8, kFontSize, -3)), QStringList { "a:row:2" });
}

TEST_F(RollingSubtitleTimelineTest, RowsArePacedAndANewSentenceShowsAtOnce)
{
    // 30 characters make three rows; two fill the 2 slots at once and row 2 waits.
    timeline.accept(sentence("a", han(30)), 0);
    struct Step {
        double at;
        QStringList expected;
    };
    // Row 2 is paced 1.2 s behind the first rows: still hidden at 1.0, shown at 1.2 with row 0
    // scrolled out.
    const Step steps[] = {
        { 0.0, { "a:row:0", "a:row:1" } },
        { 0.5, { "a:row:0", "a:row:1" } },
        { 1.0, { "a:row:0", "a:row:1" } },
        { 1.2, { "a:row:1", "a:row:2" } },
    };
    for (const Step& step : steps)
        EXPECT_EQ(idsAt(step.at, 2), step.expected) << "t = " << step.at;

    // While a is the only sentence every row is newest at full opacity, and a partial never counts
    // confirmed characters.
    const std::vector<SubtitleLine> before = linesAt(1.25, 2);
    for (const SubtitleLine& line : before) {
        EXPECT_TRUE(line.isNewest);
        EXPECT_EQ(line.opacity, 1.0);
        EXPECT_EQ(line.confirmedCharacters, 0) << "a partial confirms nothing";
    }

    // b appears at once at 1.5 without waiting a pacing step; a's last row moves up to make room.
    timeline.accept(sentence("b", han(4, 100)), 1.5);
    const std::vector<SubtitleLine> lines = linesAt(1.5, 2);
    ASSERT_EQ(ids(lines), (QStringList { "a:row:2", "b:row:0" }));
    // Rows of an older sentence lose isNewest and dim to 0.78. a had no unread rows left, so
    // nothing counts as skipped.
    EXPECT_FALSE(lines[0].isNewest);
    EXPECT_EQ(lines[0].opacity, 0.78);
    EXPECT_TRUE(lines[1].isNewest);
    EXPECT_EQ(lines[1].opacity, 1.0);
    EXPECT_EQ(timeline.skippedUnreadRows(), 0);

    // b grows to three rows at t = 2.0: its first row stays, the others come 1.2 s apart from the last step.
    timeline.accept(sentence("b", han(30, 100), false, 10), 2.0);
    // b:row:0 was revealed at 1.5, so row 1 comes at 1.5 + 1.2 = 2.7 and row 2 at 2.7 + 1.2 = 3.9,
    // not timed from the revision at 2.0.
    const Step growth[] = {
        { 2.0, { "a:row:2", "b:row:0" } },
        { 2.5, { "a:row:2", "b:row:0" } },
        { 2.7, { "b:row:0", "b:row:1" } },
        { 3.8, { "b:row:0", "b:row:1" } },
        { 3.9, { "b:row:1", "b:row:2" } },
    };
    for (const Step& step : growth)
        EXPECT_EQ(idsAt(step.at, 2), step.expected) << "t = " << step.at;
}

TEST_F(RollingSubtitleTimelineTest, PacingAndIdleHoldAtWallClockMagnitudes)
{
    // Far from 0, t + 1.2 − t comes out a little below 1.2 (here 1.19999999); the step must still happen.
    const double base = 300'000'000.3;
    // Reads on both sides of each 1.2 s step show that the step still fires when subtraction at
    // this magnitude loses a little precision.
    timeline.accept(sentence("a", han(30)), base);
    ASSERT_EQ(idsAt(base, 1), QStringList { "a:row:0" });
    EXPECT_EQ(idsAt(base + 1.19, 1), QStringList { "a:row:0" });
    EXPECT_EQ(idsAt(base + 1.2, 1), QStringList { "a:row:1" });
    EXPECT_EQ(idsAt(base + 2.39, 1), QStringList { "a:row:1" });
    // Last row revealed at base + 2.4; the 5 s hold then lasts until base + 7.4.
    EXPECT_EQ(idsAt(base + 2.4, 1), QStringList { "a:row:2" }); // nothing pending from here on
    EXPECT_EQ(idsAt(base + 7.39, 1), QStringList { "a:row:2" });
    EXPECT_TRUE(linesAt(base + 7.4, 1).empty());
}

TEST_F(RollingSubtitleTimelineTest, NewSentenceGivesUpUnreadRowsOfOlderOnes)
{
    // Only 2 of a's 3 rows fit, so row 2 is still pending when b arrives.
    timeline.accept(sentence("a", han(30)), 0);
    ASSERT_EQ(idsAt(0, 2), (QStringList { "a:row:0", "a:row:1" }));
    ASSERT_EQ(timeline.pendingRowCount(), 1);
    // b's arrival drops a:row:2 unread and counts it as skipped; the window keeps a's last
    // revealed row above b.
    timeline.accept(sentence("b", han(4, 100)), 1.0);
    EXPECT_EQ(timeline.skippedUnreadRows(), 1);
    EXPECT_EQ(idsAt(1.0, 2), (QStringList { "a:row:1", "b:row:0" }));
    EXPECT_EQ(idsAt(5.0, 2), (QStringList { "a:row:1", "b:row:0" })) << "a:row:2 must never be shown";
    EXPECT_EQ(timeline.pendingRowCount(), 0);
}

TEST_F(RollingSubtitleTimelineTest, ShrinkingTextDropsVanishedRows)
{
    timeline.accept(sentence("a", han(30)), 0);
    ASSERT_EQ(idsAt(0, 3), (QStringList { "a:row:0", "a:row:1", "a:row:2" }));
    // The revision cuts a to 6 characters. Rows 1 and 2 no longer exist and leave the window
    // rather than showing stale text.
    timeline.accept(sentence("a", han(6), false, 10), 0.5);
    const std::vector<SubtitleLine> lines = linesAt(0.5, 3);
    ASSERT_EQ(ids(lines), QStringList { "a:row:0" });
    EXPECT_EQ(lines[0].text, han(6));
}

TEST_F(RollingSubtitleTimelineTest, ShrinkingTextShowsItsLastRowsWhereTheVanishedOnesWere)
{
    // An older sentence b, scrolled to its rows 3 and 4, with the newest sentence c below it.
    timeline.accept(sentence("b", han(50), false, 0), 0);
    // Steps in 0.25 s until paced reveals put rows 2 to 4 on screen; the 10 s bound ends the loop
    // even if that window never appears.
    double now = 0;
    for (; now < 10 && idsAt(now, 3) != QStringList { "b:row:2", "b:row:3", "b:row:4" }; now += 0.25) { }
    // c ends at 100, after b's 0, so it becomes the newest and pushes b:row:2 off the top.
    timeline.accept(sentence("c", han(5, 200), false, 100), now);
    ASSERT_EQ(idsAt(now, 3), (QStringList { "b:row:3", "b:row:4", "c:row:0" }));

    // b's final is shorter: only two rows remain, which take the place of rows 3 and 4.
    timeline.accept(sentence("b", han(15, 300), true, 50), now + 0.1);
    const std::vector<SubtitleLine> lines = linesAt(now + 0.1, 3);
    ASSERT_EQ(ids(lines), (QStringList { "b:row:0", "b:row:1", "c:row:0" }));
    // The 15-character final (end 50, after b's earlier 0) is taken even though c ends at 100. It
    // breaks into 10 + 5, and a final confirms every character of each row, so the last row counts
    // 5.
    EXPECT_EQ(lines[0].text, han(10, 300));
    EXPECT_EQ(lines[1].text, han(5, 310));
    EXPECT_EQ(lines[1].confirmedCharacters, 5);
    EXPECT_EQ(timeline.pendingRowCount(), 0);
}

TEST_F(RollingSubtitleTimelineTest, FinalWithTheSameTextConfirmsRowsAndReBreaksOnlyTheLastRow)
{
    const QString text = QStringLiteral("e\u0301") + han(24); // 25 user-perceived characters, 26 units
    timeline.accept(sentence("a", text, false, 100), 0);
    // 25 perceived characters give rows of 10, 10 and 5; the first row spans 11 UTF-16 units
    // because "e" plus the combining accent is one character.
    ASSERT_EQ(idsAt(0, 3), (QStringList { "a:row:0", "a:row:1", "a:row:2" }));

    // queryCount is a counter on the typesetter type, read before and after accept to count the
    // line breaks that call asks for.
    const int queriesBefore = DeterministicTypesetter::queryCount();
    // Same text turned final: rows 0 and 1 keep their breaks and only the last row is asked again,
    // giving one query.
    timeline.accept(sentence("a", text, true, 100), 0.5);
    EXPECT_EQ(DeterministicTypesetter::queryCount() - queriesBefore, 1) << "only the last row is broken again";

    const std::vector<SubtitleLine> lines = linesAt(0.5, 3);
    ASSERT_EQ(ids(lines), (QStringList { "a:row:0", "a:row:1", "a:row:2" }));
    EXPECT_EQ(lines[0].confirmedCharacters, 10) << "the combining sequence counts as one character";
    EXPECT_EQ(lines[1].confirmedCharacters, 10);
    EXPECT_EQ(lines[2].confirmedCharacters, 5);

    // A later partial for the same id is ignored; a later final with another text is taken.
    timeline.accept(sentence("a", han(3), false, 200), 1);
    EXPECT_EQ(linesAt(1, 3)[0].text, lines[0].text);
    // This final keeps the end time 100 and is still taken. Its 3 characters fit one row, so rows
    // 1 and 2 vanish.
    timeline.accept(sentence("a", han(3, 50), true, 100), 1.5);
    const std::vector<SubtitleLine> revised = linesAt(1.5, 3);
    ASSERT_EQ(ids(revised), QStringList { "a:row:0" });
    EXPECT_EQ(revised[0].text, han(3, 50));
    EXPECT_EQ(revised[0].confirmedCharacters, 3);
}

TEST_F(RollingSubtitleTimelineTest, GrowingRevisionKeepsRowsBeforeTheFirstChange)
{
    // Rows cover characters 0–9, 10–19 and 20–24.
    timeline.accept(sentence("a", han(25)), 0);
    ASSERT_EQ(idsAt(0, 4).size(), 3);
    // The change starts in row 1: rows 1 onwards are broken again, row 0 is untouched.
    const int queriesBefore = DeterministicTypesetter::queryCount();
    // Characters 0 to 11 stay and the change starts at 12, inside row 1, so rows 1 to 3 of the
    // 32-character text are broken again: three queries.
    timeline.accept(sentence("a", han(12) + han(20, 500), false, 5), 0.25);
    EXPECT_EQ(DeterministicTypesetter::queryCount() - queriesBefore, 3);
    const std::vector<SubtitleLine> lines = linesAt(0.25, 4);
    ASSERT_EQ(ids(lines), (QStringList { "a:row:0", "a:row:1", "a:row:2", "a:row:3" }));
    // Row 1 holds kept characters 10 and 11 plus new 500–507; row 3 holds the last two new
    // characters, 518 and 519.
    EXPECT_EQ(lines[1].text, han(2, 10) + han(8, 500));
    EXPECT_EQ(lines[3].text, han(2, 518));
}

TEST_F(RollingSubtitleTimelineTest, IdenticalRepeatChangesNothingButANewSourceIsARevision)
{
    // The read at 10.25 finds nothing pending, so the hold ends at 15.25.
    timeline.accept(sentence("a", han(5), false, 1000, QStringLiteral("one")), 10);
    ASSERT_EQ(idsAt(10.25, 2), QStringList { "a:row:0" });

    // Same target, finality and source: times and newestEndTime stay.
    timeline.accept(sentence("a", han(5), false, 5000, QStringLiteral("one")), 12);
    EXPECT_TRUE(linesAt(15.25, 2).empty()) << "the repeat restarted the idle hold";
    // b's 2000 is accepted only because newestEndTime stayed at 1000. The window had cleared, so b
    // stands alone.
    timeline.accept(sentence("b", han(3, 100), false, 2000), 16);
    EXPECT_EQ(idsAt(16, 2), (QStringList { "b:row:0" })) << "the repeat raised newestEndTime";

    // Same target with another source text is a revision: the hold starts again.
    timeline.accept(sentence("b", han(3, 100), false, 2000, QStringLiteral("two")), 20);
    EXPECT_EQ(timeline.sourceText(), QStringLiteral("two"));
    EXPECT_EQ(idsAt(20, 2), (QStringList { "b:row:0" }));
    EXPECT_EQ(idsAt(24.9, 2), (QStringList { "b:row:0" }));
    EXPECT_TRUE(linesAt(25.0, 2).empty());
}

TEST_F(RollingSubtitleTimelineTest, OlderRevisionsAndLateSentencesAreIgnored)
{
    // a's end time 1000 becomes the bar that later sentences are compared with.
    timeline.accept(sentence("a", han(5), false, 1000), 0);
    ASSERT_EQ(idsAt(0, 3), QStringList { "a:row:0" });

    struct Case {
        const char* what;
        TranslationSentence sentence;
        QStringList expectedIDs;
        QString expectedFirstText;
    };
    // The cases run in order on one timeline, so c exists before its revision. a's rejected final
    // leaves a unconfirmed in every case.
    const Case cases[] = {
        { "final that ends before the partial", sentence("a", han(7, 50), true, 999), { "a:row:0" }, han(5) },
        { "new id ending before the newest", sentence("b", han(2, 80), false, 999), { "a:row:0" }, han(5) },
        { "new id ending with the newest", sentence("c", han(2, 90), false, 1000), { "a:row:0", "c:row:0" }, han(5) },
        { "revision of c ending later", sentence("c", han(3, 90), false, 2000), { "a:row:0", "c:row:0" }, han(5) },
    };
    for (const Case& c : cases) {
        timeline.accept(c.sentence, 1);
        const std::vector<SubtitleLine> lines = linesAt(1, 3);
        EXPECT_EQ(ids(lines), c.expectedIDs) << c.what;
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0].text, c.expectedFirstText) << c.what;
        EXPECT_EQ(lines[0].confirmedCharacters, 0) << c.what;
    }
    // The last row carries c's revised 3 characters.
    EXPECT_EQ(linesAt(1, 3).back().text, han(3, 90));
}

TEST_F(RollingSubtitleTimelineTest, WindowClearsAfterFiveQuietSeconds)
{
    // old ends at 0 and new at 10; both single rows show at once.
    timeline.accept(sentence("old", han(3), false, 0), 5);
    timeline.accept(sentence("new", han(3, 100), false, 10), 10);
    // The first call that finds nothing pending is at 10.25; the hold runs from there.
    EXPECT_EQ(idsAt(10.25, 2), (QStringList { "old:row:0", "new:row:0" }));
    EXPECT_EQ(idsAt(15.0, 2), (QStringList { "old:row:0", "new:row:0" }));
    // Hold from 10.25 plus 5 s clears the window at 15.25.
    EXPECT_TRUE(linesAt(15.25, 2).empty());

    // expire alone clears too, once nothing is pending.
    RollingSubtitleTimeline copy = timeline;
    // The copy carries the same state, including the hold start, so it clears at 15.25 on its own.
    EXPECT_TRUE(copy.visibleLines(15.25, kPanelWidth, kFontSize, 2).empty());

    // A revision of an older sentence does not bring the window back; a new sentence does.
    timeline.accept(sentence("old", han(4), false, 0), 16);
    EXPECT_TRUE(linesAt(16, 2).empty());
    // next ends at 20, after new's 10, so it reopens the window with only its own row.
    timeline.accept(sentence("next", han(2, 200), false, 20), 17);
    EXPECT_EQ(idsAt(17, 2), QStringList { "next:row:0" });
}

TEST_F(RollingSubtitleTimelineTest, ExpireWaitsForPendingRows)
{
    // 30 characters in one slot leave rows 1 and 2 pending.
    timeline.accept(sentence("a", han(30), false, 0), 0);
    ASSERT_EQ(idsAt(0, 1), QStringList { "a:row:0" });
    // expire at 100 must not clear while rows are still to come; the later read shows the window
    // intact.
    timeline.expire(100);
    EXPECT_EQ(idsAt(0.5, 1), QStringList { "a:row:0" }) << "a window with rows still to come was cleared";
}

TEST_F(RollingSubtitleTimelineTest, PruningRemovesTheOldestEntryWithoutRowsOnScreen)
{
    // 33 single-row finals, each read at once with 2 slots, so at the end only the two newest are
    // on screen.
    for (int i = 0; i < 33; ++i) {
        timeline.accept(sentence(QStringLiteral("s%1").arg(i), han(3, i * 10), true, i * 100), i * 0.1);
        timeline.visibleLines(i * 0.1, kPanelWidth, kFontSize, 2);
    }
    ASSERT_EQ(idsAt(3.3, 2), (QStringList { "s31:row:0", "s32:row:0" }));

    // s1 is still held: a revision is taken in place and stays off screen.
    timeline.accept(sentence("s1", han(2, 900), true, 5000), 3.4);
    EXPECT_EQ(idsAt(3.4, 2), (QStringList { "s31:row:0", "s32:row:0" }));
    // s0 was pruned: it comes back as a new sentence.
    timeline.accept(sentence("s0", han(2, 950), true, 6000), 3.5);
    EXPECT_EQ(idsAt(3.5, 2), (QStringList { "s32:row:0", "s0:row:0" }));
}

TEST_F(RollingSubtitleTimelineTest, PruningNeverRemovesEntriesWithRowsOnScreen)
{
    for (int i = 0; i < 33; ++i) {
        timeline.accept(sentence(QStringLiteral("s%1").arg(i), han(3, i * 10), true, i * 100), i * 0.1);
        // With 40 slots all 33 single-row sentences stay on screen, so no entry qualifies for
        // pruning.
        timeline.visibleLines(i * 0.1, kPanelWidth, kFontSize, 40);
    }
    // Every entry has a row on screen, so all 33 stay: s0 takes a revision in place.
    timeline.accept(sentence("s0", han(2, 900), true, 5000), 3.4);
    const std::vector<SubtitleLine> lines = linesAt(3.4, 40);
    // The revised s0 keeps its place at the top, is not newest, and s32 is still last.
    ASSERT_EQ(lines.size(), 33u);
    EXPECT_EQ(lines.front().id, "s0:row:0");
    EXPECT_EQ(lines.front().text, han(2, 900));
    EXPECT_FALSE(lines.front().isNewest);
    EXPECT_EQ(lines.back().id, "s32:row:0");
}

TEST_F(RollingSubtitleTimelineTest, SessionRestartKeepsFinals)
{
    // f is final and p partial; both fit in the 3 slots.
    timeline.accept(sentence("f", han(3), true, 5000), 0);
    timeline.accept(sentence("p", han(3, 100), false, 6000), 0);
    ASSERT_EQ(idsAt(0, 3), (QStringList { "f:row:0", "p:row:0" }));

    // The session restart drops the partial p. The kept final becomes the newest and stays fully
    // confirmed.
    timeline.beginSessionKeepingFinals();
    const std::vector<SubtitleLine> kept = linesAt(0.5, 3);
    ASSERT_EQ(ids(kept), QStringList { "f:row:0" });
    EXPECT_TRUE(kept[0].isNewest);
    EXPECT_EQ(kept[0].confirmedCharacters, 3);

    // n ends at 0, before f's 5000, yet it is accepted, so the restart lets end times start over.
    timeline.accept(sentence("n", han(2, 200), false, 0), 1);
    EXPECT_EQ(idsAt(1, 3), (QStringList { "f:row:0", "n:row:0" }));

    // reset removes every row and the source text.
    timeline.reset();
    EXPECT_TRUE(linesAt(2, 3).empty());
    EXPECT_EQ(timeline.sourceText(), QString());
}

TEST_F(RollingSubtitleTimelineTest, FontChangeKeepsTheReadingPosition)
{
    // 50 characters make 5 rows of 10.
    timeline.accept(sentence("a", han(50)), 0);
    ASSERT_EQ(idsAt(0, 2), (QStringList { "a:row:0", "a:row:1" }));
    ASSERT_EQ(idsAt(1.2, 2), (QStringList { "a:row:1", "a:row:2" })); // 30 characters read

    // Twice the font size: rows of 5 characters; rows 0 to 5 start before character 30.
    const std::vector<SubtitleLine> lines = timeline.visibleLines(1.3, kPanelWidth, 2 * kFontSize, 2);
    ASSERT_EQ(ids(lines), (QStringList { "a:row:4", "a:row:5" }));
    EXPECT_EQ(lines[1].text, han(5, 25));
    // 50 characters in rows of 5 make 10 rows; rows 6 to 9 are still pending.
    EXPECT_EQ(timeline.pendingRowCount(), 4);
}

TEST_F(RollingSubtitleTimelineTest, LineBreaksAreTrimmedFromRows)
{
    // Leading, doubled and trailing line feeds make no empty rows; the inner space stays in its
    // row.
    timeline.accept(sentence("a", QStringLiteral("\n一二\n\n三 四\n")), 0);
    const std::vector<SubtitleLine> lines = linesAt(0, 4);
    QStringList texts;
    for (const SubtitleLine& line : lines)
        texts << line.text;
    EXPECT_EQ(ids(lines), (QStringList { "a:row:0", "a:row:1" }));
    EXPECT_EQ(texts, (QStringList { QStringLiteral("一二"), QStringLiteral("三 四") }));
}

TEST_F(RollingSubtitleTimelineTest, SourceTextKeepsTheLast140Characters)
{
    QString source;
    // 150 accented pairs (300 units) plus one surrogate pair make 151 user-perceived characters.
    for (int i = 0; i < 150; ++i)
        source += QStringLiteral("e\u0301");
    source += QStringLiteral("😀");
    timeline.accept(sentence("a", han(2), false, 0, source), 0);
    const QString cut = timeline.sourceText();
    // The last 140 perceived characters are 139 pairs of 2 units plus the emoji's 2, which is 280
    // units; the cut never splits a pair.
    EXPECT_EQ(cut.size(), 139 * 2 + 2);
    EXPECT_TRUE(cut.startsWith(QStringLiteral("e\u0301")));
    EXPECT_TRUE(cut.endsWith(QStringLiteral("😀")));
}
