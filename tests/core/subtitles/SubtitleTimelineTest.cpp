/*
 * Tests SubtitleTimeline, which keeps up to three recent finals plus the current partial and turns
 * them into a few labelled lines. Depending on the case these are the current clause with the
 * previous clause or a context line from an earlier final, a whole short sentence, a timed page of
 * a long sentence, or a focus line for a first clause that the final rewrote. Sentences enter
 * through accept(sentence, now), lines come from visibleLines(now, width, fontSize, rows) with ids
 * such as "s:current", and expire and reset drop held sentences. Two constructor flags turn on
 * confirming stable partial prefixes and the final revision focus.
 */
#include "core/subtitles/SubtitleTimeline.h"

#include "support/core/DeterministicTypesetter.h"
#include "support/core/QStringPrinter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <optional>

using sonvela::SubtitleLine;
using sonvela::SubtitleTimeline;
using sonvela::TranslationSentence;
using sonvela::test::DeterministicTypesetter;

namespace {

// `count` distinct CJK characters starting at U+4E00 + first.
QString han(int count, int first = 0)
{
    QString text;
    for (int i = 0; i < count; ++i)
        text += QChar(0x4E00 + first + i);
    return text;
}

// startTime is set equal to endTime, so a later endTime also means a later start, which
// IgnoredSentences relies on.
TranslationSentence sentence(const QString& id, const QString& target, bool isFinal, int64_t endTime,
    std::optional<int64_t> speaker = std::nullopt, const QString& source = QStringLiteral("source"))
{
    TranslationSentence s;
    s.id = id;
    s.sourceText = source;
    s.targetText = target;
    s.startTime = endTime;
    s.endTime = endTime;
    s.isFinal = isFinal;
    s.speakerID = speaker;
    return s;
}

QStringList texts(const std::vector<SubtitleLine>& lines)
{
    QStringList result;
    for (const SubtitleLine& line : lines)
        result << line.text;
    return result;
}

QStringList ids(const std::vector<SubtitleLine>& lines)
{
    QStringList result;
    for (const SubtitleLine& line : lines)
        result << line.id;
    return result;
}

// The flags are, in order, confirmStablePartials and showFinalRevisionFocus.
SubtitleTimeline makeTimeline(bool confirmStablePartials = false, bool showFinalRevisionFocus = false)
{
    return SubtitleTimeline(std::make_shared<DeterministicTypesetter>(), confirmStablePartials, showFinalRevisionFocus);
}

// The Qwen self-test's view: 850 points, font size 24, 3 rows (34 characters a line, 102 a page).
std::vector<SubtitleLine> view(const SubtitleTimeline& timeline, double now)
{
    // 850 − 12 = 838 points hold 34 characters of 24 points (816), not 35 (840).
    return timeline.visibleLines(now, 850, 24, 3);
}

} // namespace

TEST(SubtitleTimelineTest, EmptyTimelineAndBlankSentences)
{
    // Even with both options on, blank targets give no lines and no source text.
    SubtitleTimeline timeline = makeTimeline(true, true);
    EXPECT_TRUE(view(timeline, 0).empty());
    timeline.accept(sentence("a", QStringLiteral(" \n "), true, 0), 0);
    timeline.accept(sentence("b", QString(), false, 0), 0);
    EXPECT_TRUE(view(timeline, 0).empty());
    EXPECT_EQ(timeline.sourceText(), QString());
    EXPECT_EQ(timeline.confirmedPrefix(), QString());
}

TEST(SubtitleTimelineTest, ContextLineFollowsTheSpeaker)
{
    struct Case {
        const char* what;
        std::optional<int64_t> finalSpeaker;
        std::optional<int64_t> partialSpeaker;
        double askedAt;
        QStringList expected;
    };
    // The context line needs equal speakers (both absent counts as equal) and shows for less than
    // 1.2 s after the partial arrived at 0.1: 1.29 is inside, 1.3 is not.
    const Case cases[] = {
        { "another speaker starts alone", 1, 2, 0.1, { QStringLiteral("再见") } },
        { "same speaker shows the final's last clause", 1, 1, 0.1, { QStringLiteral("再见"), QStringLiteral("你好") } },
        { "no speakers count as the same", std::nullopt, std::nullopt, 1.29, { QStringLiteral("再见"), QStringLiteral("你好") } },
        { "one speaker unknown", std::nullopt, 1, 0.1, { QStringLiteral("再见") } },
        { "context only for the first 1.2 s", 1, 1, 1.3, { QStringLiteral("再见") } },
    };
    for (const Case& c : cases) {
        SubtitleTimeline timeline = makeTimeline();
        timeline.accept(sentence("s1", QStringLiteral("你好"), true, 1000, c.finalSpeaker), 0);
        timeline.accept(sentence("s2", QStringLiteral("再见"), false, 2000, c.partialSpeaker), 0.1);
        const std::vector<SubtitleLine> lines = view(timeline, c.askedAt);
        EXPECT_EQ(texts(lines), c.expected) << c.what;
        // SubtitleLine compares as {id, text, confirmedCharacters, isNewest, opacity}; the context
        // line sits below, fully confirmed and dimmed to 0.42.
        if (lines.size() == 2) {
            EXPECT_EQ(lines[0], (SubtitleLine { "s2:current", QStringLiteral("再见"), 0, true, 1.0 })) << c.what;
            EXPECT_EQ(lines[1], (SubtitleLine { "s1:previous", QStringLiteral("你好"), 2, false, 0.42 })) << c.what;
        }
    }
}

TEST(SubtitleTimelineTest, FinalsAreHeldForTheirPagesThenHidden)
{
    // 240-point lines of 10 characters, one line a page.
    const auto narrow = [](const SubtitleTimeline& timeline, double now) {
        // 252 − 12 = 240 points, 10 characters.
        return timeline.visibleLines(now, 252, 24, 1);
    };
    SubtitleTimeline timeline = makeTimeline();
    timeline.accept(sentence("f", han(25), true, 0), 0);
    struct Step {
        double at;
        QString expectedID;
        int expectedConfirmed;
    };
    // 25 characters give pages of 10, 10 and 5. A page turns every 2.6 s, the last page stays
    // until 8.3, and then the final is hidden.
    const Step steps[] = {
        { 0, "f:page:0", 10 },
        { 2.59, "f:page:0", 10 },
        { 2.6, "f:page:1", 10 },
        { 5.2, "f:page:2", 5 },
        { 8.3, "f:page:2", 5 },
        { 8.31, QString(), 0 },
    };
    for (const Step& step : steps) {
        const std::vector<SubtitleLine> lines = narrow(timeline, step.at);
        if (step.expectedID.isEmpty()) {
            EXPECT_TRUE(lines.empty()) << "t = " << step.at;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << "t = " << step.at;
        EXPECT_EQ(lines[0].id, step.expectedID) << "t = " << step.at;
        EXPECT_EQ(lines[0].confirmedCharacters, step.expectedConfirmed);
        EXPECT_TRUE(lines[0].isNewest);
    }

    SubtitleTimeline single = makeTimeline();
    // A one-page final stays 5 s: shown at 5.0, gone at 5.01.
    single.accept(sentence("g", han(5), true, 0), 0);
    EXPECT_EQ(ids(view(single, 5.0)), QStringList { "g:current" });
    EXPECT_TRUE(view(single, 5.01).empty());
}

TEST(SubtitleTimelineTest, PartialPagesRunFromItsFirstSighting)
{
    SubtitleTimeline timeline = makeTimeline();
    timeline.accept(sentence("p", han(25), false, 0), 0);
    // The revision at 2 does not restart paging: at 2.6 the second page shows, timed from the
    // first sighting at 0, and a partial page confirms nothing.
    timeline.accept(sentence("p", han(26), false, 100), 2);
    const std::vector<SubtitleLine> lines = timeline.visibleLines(2.6, 252, 24, 1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (SubtitleLine { "p:page:1", han(10, 10), 0, true, 1.0 }));
}

TEST(SubtitleTimelineTest, IgnoredSentences)
{
    SubtitleTimeline timeline = makeTimeline();
    timeline.accept(sentence("f", QStringLiteral("最后"), true, 1000), 0);
    // f is already final, so its later partial is ignored; old ends at 999, before f's 1000, and
    // is ignored too.
    timeline.accept(sentence("f", QStringLiteral("回退"), false, 2000), 0.1);
    timeline.accept(sentence("old", QStringLiteral("迟到"), false, 999), 0.1);
    EXPECT_EQ(texts(view(timeline, 0.2)), QStringList { QStringLiteral("最后") });

    timeline.accept(sentence("p", QStringLiteral("当前"), false, 3000), 0.3);
    // q ends, and so starts, at 2500, before p's 3000, so p stays the current sentence.
    timeline.accept(sentence("q", QStringLiteral("更早开始"), false, 2500), 0.4); // starts before p
    EXPECT_EQ(texts(view(timeline, 0.5)).front(), QStringLiteral("当前"));
}

TEST(SubtitleTimelineTest, AtMostThreeFinalsAreKept)
{
    // Each final has its own speaker, so only a held final of speaker 1 can give the context line.
    for (const int finals : { 3, 4 }) {
        // With 3 finals f0 (speaker 1) is still held and gives p (speaker 1) a context line,
        // making 2 lines; a fourth final pushes f0 out, leaving p alone.
        SubtitleTimeline timeline = makeTimeline();
        for (int i = 0; i < finals; ++i)
            timeline.accept(sentence(QStringLiteral("f%1").arg(i), han(2, i * 10), true, i * 100, i + 1), i * 0.1);
        timeline.accept(sentence("p", QStringLiteral("新的"), false, 1000, 1), 0.5);
        EXPECT_EQ(view(timeline, 0.5).size(), finals == 3 ? 2u : 1u) << finals << " finals";
    }
}

TEST(SubtitleTimelineTest, ClauseViews)
{
    struct Case {
        const char* what;
        QString target;
        bool focusOption;
        std::vector<SubtitleLine> expected;
    };
    const QString longText = han(130);
    // 130 characters without a clause mark are cut at 58 and 116, so the last two pieces, 58 and
    // 14 characters, show. ASCII comma and full stop don't end clauses, and three clauses on one
    // 102-character page show whole unless the focus option is on.
    const Case cases[] = {
        { "two clauses", QStringLiteral("甲乙。丙丁"), false,
            { { "p:current", QStringLiteral("丙丁"), 0, true, 1.0 }, { "p:previous", QStringLiteral("甲乙。"), 0, false, 0.65 } } },
        { "three clauses on one page are shown whole", QStringLiteral("甲。乙。丙"), false,
            { { "p:whole", QStringLiteral("甲。乙。丙"), 0, true, 1.0 } } },
        { "three clauses with the focus option", QStringLiteral("甲。乙。丙"), true,
            { { "p:current", QStringLiteral("丙"), 0, true, 1.0 }, { "p:previous", QStringLiteral("乙。"), 0, false, 0.65 } } },
        { "clauses end at full-width marks and line feeds only", QStringLiteral("甲，乙！丙？丁；戊\n己,庚.辛"), true,
            { { "p:current", QStringLiteral("己,庚.辛"), 0, true, 1.0 }, { "p:previous", QStringLiteral("戊"), 0, false, 0.65 } } },
        { "a long clause is cut into pieces of 58", longText, true,
            { { "p:current", longText.mid(116), 0, true, 1.0 }, { "p:previous", longText.mid(58, 58), 0, false, 0.65 } } },
    };
    for (const Case& c : cases) {
        SubtitleTimeline timeline = makeTimeline(false, c.focusOption);
        timeline.accept(sentence("p", c.target, false, 0), 0);
        EXPECT_EQ(view(timeline, 0.1), c.expected) << c.what;
    }
}

TEST(SubtitleTimelineTest, StablePrefixOfPartialsIsConfirmed)
{
    struct Case {
        const char* what;
        int64_t endTimes[3];
        QString sources[3];
        QString expectedPrefix;
    };
    // Ends 0→800 confirm and 0→799 don't. Sources sharing "abcd" confirm and ones sharing only
    // "abc" don't. The confirmed prefix stops at the full-width comma, not at the end of the
    // common text "你好，世界".
    const Case cases[] = {
        { "stable for 800 ms", { 0, 400, 800 }, { "abcd1", "abcd12", "abcd123" }, QStringLiteral("你好，") },
        { "only 799 ms", { 0, 300, 799 }, { "abcd1", "abcd12", "abcd123" }, QString() },
        { "sources share 3 characters", { 0, 400, 800 }, { "abcX", "abcY", "abcZ" }, QString() },
    };
    const QString targets[3] = { QStringLiteral("你好，世界"), QStringLiteral("你好，世界和"), QStringLiteral("你好，世界和平") };
    for (const Case& c : cases) {
        SubtitleTimeline timeline = makeTimeline(true, false);
        for (int i = 0; i < 3; ++i)
            timeline.accept(sentence("p", targets[i], false, c.endTimes[i], std::nullopt, c.sources[i]), i * 0.1);
        EXPECT_EQ(timeline.confirmedPrefix(), c.expectedPrefix) << c.what;
        const std::vector<SubtitleLine> lines = view(timeline, 0.3);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].confirmedCharacters, c.expectedPrefix.size()) << c.what;
    }

    // Without the option nothing is confirmed.
    SubtitleTimeline plain = makeTimeline(false, false);
    // Same growth and a fixed source, but confirmStablePartials is off.
    for (int i = 0; i < 3; ++i)
        plain.accept(sentence("p", targets[i], false, i * 400, std::nullopt, QStringLiteral("abcdef")), i * 0.1);
    EXPECT_EQ(plain.confirmedPrefix(), QString());
}

TEST(SubtitleTimelineTest, ConfirmedCharactersAreCountedFromEachClauseStart)
{
    SubtitleTimeline timeline = makeTimeline(true, false);
    const QString targets[3] = { QStringLiteral("你好，世界。 再见，朋"), QStringLiteral("你好，世界。 再见，朋友"),
        QStringLiteral("你好，世界。 再见，朋友们") };
    for (int i = 0; i < 3; ++i)
        timeline.accept(sentence("p", targets[i], false, i * 400, std::nullopt, QStringLiteral("hello")), i * 0.1);
    // Confirmed up to the second "，" (10 characters, the space included); the second clause starts at 7.
    EXPECT_EQ(timeline.confirmedPrefix(), QStringLiteral("你好，世界。 再见，"));
    const std::vector<SubtitleLine> lines = view(timeline, 0.3);
    // The space after 。 is trimmed from the shown clause. The current clause starts at 7, so 10 −
    // 7 = 3 of its characters are confirmed, and the previous clause has all 6.
    ASSERT_EQ(texts(lines), (QStringList { QStringLiteral("再见，朋友们"), QStringLiteral("你好，世界。") }));
    EXPECT_EQ(lines[0].confirmedCharacters, 3);
    EXPECT_EQ(lines[1].confirmedCharacters, 6);
}

TEST(SubtitleTimelineTest, FinalRevisionFocus)
{
    // The final's first clause has 25 characters; the partial's first clause shares a longest common
    // subsequence of `shared` characters with it (the last being "。").
    struct Case {
        int shared;
        bool partialFirst;
        bool expectFocus;
    };
    // Similarity is shared / 25, and the focus shows only below 0.72: 18 / 25 = 0.72 exactly gives
    // none.
    const Case cases[] = {
        { 8, true, true }, // similarity 0.32
        { 17, true, true }, // 0.68
        { 18, true, false }, // exactly 0.72
        { 8, false, false }, // no partial of this id before the final
    };
    const QString finalText = han(24) + QStringLiteral("。短句。结尾");
    for (const Case& c : cases) {
        SubtitleTimeline timeline = makeTimeline(false, true);
        if (c.partialFirst) {
            // The first shared − 1 characters match the final's, the rest differ, and 。 closes it:
            // 25 characters whose longest common subsequence with the final's clause is `shared`.
            const QString partial = han(c.shared - 1) + han(25 - c.shared, 500) + QStringLiteral("。");
            timeline.accept(sentence("s", partial, false, 100), 0);
        }
        timeline.accept(sentence("s", finalText, true, 200), 1);
        const std::vector<SubtitleLine> lines = view(timeline, 1.5);
        if (!c.expectFocus) {
            EXPECT_EQ(ids(lines), (QStringList { "s:current", "s:previous" })) << "shared " << c.shared;
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        // The focus line holds the rewritten first clause, fully confirmed and newest, with the
        // final's last clause below at 0.85.
        EXPECT_EQ(lines[0], (SubtitleLine { "s:focus", han(24) + QStringLiteral("。"), 25, true, 1.0 }));
        EXPECT_EQ(lines[1], (SubtitleLine { "s:current", QStringLiteral("结尾"), 2, false, 0.85 }));
        // The focus starts with the final at 1 and lasts until 4.0.
        EXPECT_EQ(ids(view(timeline, 3.99)), (QStringList { "s:focus", "s:current" }));
        EXPECT_EQ(ids(view(timeline, 4.0)), (QStringList { "s:current", "s:previous" })) << "the focus lasts 3 s";
    }
}

TEST(SubtitleTimelineTest, FocusStaysBelowTheNextSentencesFirstClause)
{
    const QString finalText = han(24) + QStringLiteral("。短句。结尾");
    for (const bool twoClauses : { false, true }) {
        SubtitleTimeline timeline = makeTimeline(false, true);
        // The partial shares 8 of 25 characters (0.32) with the final's first clause, so the final
        // gets a focus line.
        timeline.accept(sentence("s", han(7) + han(18, 500) + QStringLiteral("。"), false, 100), 0);
        timeline.accept(sentence("s", finalText, true, 200), 1);
        // t comes 0.5 s into the focus. A one-clause t keeps the focus below it at 0.85, while a
        // two-clause t shows its own current and previous and the focus goes.
        timeline.accept(sentence("t", twoClauses ? QStringLiteral("下一。句子") : QStringLiteral("下一句"), false, 300), 1.5);
        const std::vector<SubtitleLine> lines = view(timeline, 2);
        if (twoClauses) {
            EXPECT_EQ(ids(lines), (QStringList { "t:current", "t:previous" }));
            continue;
        }
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], (SubtitleLine { "t:current", QStringLiteral("下一句"), 0, true, 1.0 }));
        EXPECT_EQ(lines[1], (SubtitleLine { "s:focus", han(24) + QStringLiteral("。"), 25, false, 0.85 }));
    }
}

TEST(SubtitleTimelineTest, ExpiryAndReset)
{
    SubtitleTimeline timeline = makeTimeline();
    timeline.accept(sentence("f", QStringLiteral("完成"), true, 0, std::nullopt, QStringLiteral("done")), 0);
    timeline.accept(sentence("p", QStringLiteral("进行"), false, 100, std::nullopt, QStringLiteral("going")), 10);
    EXPECT_EQ(timeline.sourceText(), QStringLiteral("going"));
    // The partial arrived at 10 and lives 3 s: kept at 13, dropped at 13.01, after which the held
    // final's source shows again.
    timeline.expire(13);
    EXPECT_EQ(timeline.sourceText(), QStringLiteral("going")) << "a partial lives 3 s";
    timeline.expire(13.01);
    EXPECT_EQ(timeline.sourceText(), QStringLiteral("done"));
    // The final arrived at 0 and is still held at 30, so its text stays confirmed.
    timeline.expire(30);
    EXPECT_EQ(timeline.confirmedPrefix(), QStringLiteral("完成"));
    timeline.expire(30.01);
    EXPECT_EQ(timeline.sourceText(), QString()) << "a final lives 30 s";

    timeline.accept(sentence("g", QStringLiteral("再来"), true, 200), 40);
    // g ends at 200; after reset, h ending at 0 is accepted and shown.
    timeline.reset();
    EXPECT_TRUE(view(timeline, 40).empty());
    // After a reset an earlier end time is fine again.
    timeline.accept(sentence("h", QStringLiteral("重新"), false, 0), 41);
    EXPECT_EQ(texts(view(timeline, 41)), QStringList { QStringLiteral("重新") });
}
