/*
 * Tests SavedSubtitleSession, which holds subtitle lines keyed by an identifier together with
 * start, update and end times and an outcome. accept appends a line for a new id or revises the
 * existing entry in place, returns whether anything changed, and moves updatedAt only on a change.
 * finish records the outcome and end time, while elapsedTimestamp and exportedText render entries
 * relative to the start time. Copies behave as independent values, including when the entries span
 * several blocks of SavedSubtitleEntryList.
 */
#include "core/history/SavedSubtitleSession.h"

#include <gtest/gtest.h>

using namespace sonvela;

namespace {

// Fixed start time; every line time below is kStart plus an offset in seconds, so the elapsed
// values are easy to read.
constexpr double kStart = 1790960400.0;

// Each call draws a new random UUID; the title, language labels and start time are fixed.
SavedSubtitleSession freshSession()
{
    return SavedSubtitleSession(QUuid::createUuid(), QStringLiteral("10月02日 17:00"), kStart,
        QStringLiteral("自动识别"), QStringLiteral("中文"));
}

// One accept call, where changed is the return value the test expects from it.
struct Line {
    const char* id;
    const char16_t* text;
    bool isFinal;
    double at;
    bool changed;
};

} // namespace

TEST(SavedSubtitleSessionTest, NewSessionIsLiveAndEmpty)
{
    const SavedSubtitleSession session = freshSession();
    // A new session starts at schema version 1 with updatedAt equal to its start time and no end
    // time.
    EXPECT_EQ(session.schemaVersion, 1);
    EXPECT_EQ(session.updatedAt, kStart);
    EXPECT_EQ(session.endedAt, std::nullopt);
    EXPECT_EQ(session.outcome, SavedSubtitleSession::Outcome::recording);
    EXPECT_TRUE(session.entries.isEmpty());
}

TEST(SavedSubtitleSessionTest, AcceptRevisesLinesByIdentifier)
{
    struct Case {
        const char* name;
        std::vector<Line> lines;
        // Expected entries afterwards: id, text, final, receivedAt.
        std::vector<SavedSubtitleEntry> entries;
        double updatedAt;
    };
    // Whitespace-only text, including U+3000, is refused and leaves updatedAt at kStart, and
    // surrounding spaces are kept. A revision keeps the entry's first receivedAt while updatedAt
    // takes the latest change time. A draft after a final line and an identical repeat both return
    // false, while making a draft final with the same text counts as a change.
    const Case cases[] = {
        { "blank text is refused", { { "a", u" \n\t\u3000", true, kStart + 1, false } }, {}, kStart },
        { "spaces around words are kept", { { "a", u"  hi there \n", true, kStart + 1, true } },
            { { "a", QStringLiteral("  hi there \n"), kStart + 1, true } }, kStart + 1 },
        { "draft then longer final", { { "a", u"A", false, kStart + 1, true }, { "a", u"AB", true, kStart + 2, true } },
            { { "a", QStringLiteral("AB"), kStart + 1, true } }, kStart + 2 },
        { "late draft never replaces a final line",
            { { "a", u"AB", true, kStart + 1, true }, { "a", u"A", false, kStart + 3, false } },
            { { "a", QStringLiteral("AB"), kStart + 1, true } }, kStart + 1 },
        { "draft becomes final with the same text",
            { { "a", u"A", false, kStart + 1, true }, { "a", u"A", true, kStart + 2, true } },
            { { "a", QStringLiteral("A"), kStart + 1, true } }, kStart + 2 },
        { "identical repeat changes nothing", { { "a", u"A", false, kStart + 1, true }, { "a", u"A", false, kStart + 2, false } },
            { { "a", QStringLiteral("A"), kStart + 1, false } }, kStart + 1 },
        { "final replaced by another final", { { "a", u"AB", true, kStart + 1, true }, { "a", u"ABC", true, kStart + 2, true } },
            { { "a", QStringLiteral("ABC"), kStart + 1, true } }, kStart + 2 },
        { "new ids append, revisions keep their place",
            { { "a", u"one", false, kStart + 1, true }, { "b", u"two", true, kStart + 2, true },
                { "a", u"one!", true, kStart + 3, true } },
            { { "a", QStringLiteral("one!"), kStart + 1, true }, { "b", QStringLiteral("two"), kStart + 2, true } },
            kStart + 3 },
    };
    // SCOPED_TRACE tags any failure with the case name.
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        SavedSubtitleSession session = freshSession();
        for (const Line& line : testCase.lines) {
            EXPECT_EQ(session.accept(QString::fromLatin1(line.id), QString::fromUtf16(line.text), line.isFinal, line.at),
                line.changed);
        }
        // Converting entries to a std::vector compares the whole list with the expectation at
        // once, order included.
        EXPECT_EQ(std::vector<SavedSubtitleEntry>(session.entries.begin(), session.entries.end()), testCase.entries);
        EXPECT_EQ(session.updatedAt, testCase.updatedAt);
    }
}

TEST(SavedSubtitleSessionTest, FinishOverwritesOutcomeAndTimes)
{
    SavedSubtitleSession session = freshSession();
    // Finishing twice is allowed and the later call wins: outcome, endedAt and updatedAt all come
    // from the second call.
    session.finish(SavedSubtitleSession::Outcome::finished, kStart + 10);
    session.finish(SavedSubtitleSession::Outcome::failed, kStart + 12);
    EXPECT_EQ(session.outcome, SavedSubtitleSession::Outcome::failed);
    EXPECT_EQ(session.endedAt, kStart + 12);
    EXPECT_EQ(session.updatedAt, kStart + 12);
}

TEST(SavedSubtitleSessionTest, ElapsedTimestampCountsWholeSecondsFromTheStart)
{
    // Elapsed seconds are floored (59.9 gives 00:59) and shown as mm:ss below 3600, then as
    // h:mm:ss with the hour field growing past two digits; any negative span shows 00:00.
    const std::pair<double, const char*> cases[] = {
        { 7, "[00:07]" },
        { 59.9, "[00:59]" },
        { 75, "[01:15]" },
        { 3599, "[59:59]" },
        { 3599.999, "[59:59]" },
        { 3600, "[01:00:00]" },
        { 3661, "[01:01:01]" },
        { 360000, "[100:00:00]" },
        { -5, "[00:00]" },
        { -0.5, "[00:00]" },
        // Spans only a damaged file can hold.
        { 1e300, "[2562047788015215:30:07]" },
        { -1e300, "[00:00]" },
    };
    const SavedSubtitleSession session = freshSession();
    // For 1e300 the expected text equals 9223372036854775807 seconds, the largest qint64, split
    // into hours, minutes and seconds, so huge spans saturate instead of overflowing.
    for (const auto& [elapsed, expected] : cases) {
        // Only receivedAt matters here; the id and text are placeholders.
        SavedSubtitleEntry entry { QStringLiteral("a"), QStringLiteral("x"), kStart + elapsed, true };
        EXPECT_EQ(session.elapsedTimestamp(entry), QString::fromLatin1(expected)) << elapsed;
    }
}

TEST(SavedSubtitleSessionTest, ExportedText)
{
    SavedSubtitleSession empty = freshSession();
    // An empty session exports an empty string, with or without timestamps.
    EXPECT_EQ(empty.exportedText(false), QString());
    EXPECT_EQ(empty.exportedText(true), QString());

    SavedSubtitleSession oneFinal = freshSession();
    oneFinal.accept("a", "a", true, kStart + 75);
    EXPECT_EQ(oneFinal.textWithoutTimestamps(), QStringLiteral("a\n"));
    EXPECT_EQ(oneFinal.exportedText(true), QStringLiteral("[01:15] a\n"));

    SavedSubtitleSession oneDraft = freshSession();
    oneDraft.accept("a", "a", false, kStart + 1);
    // A draft line is prefixed with the 【未完成】 marker, and a requested timestamp goes before that
    // marker.
    EXPECT_EQ(oneDraft.textWithoutTimestamps(), QStringLiteral("【未完成】a\n"));
    EXPECT_EQ(oneDraft.exportedText(true), QStringLiteral("[00:01] 【未完成】a\n"));

    SavedSubtitleSession two = freshSession();
    two.accept("connection-A:1", "我们开始测试字幕。", true, kStart + 1);
    two.accept("connection-A:2", "日本語と韩语 안녕하세요", false, kStart + 5);
    // Each entry ends with a newline, entries are separated by one blank line, and identifiers do
    // not appear in the text.
    EXPECT_EQ(two.textWithoutTimestamps(), QStringLiteral("我们开始测试字幕。\n\n【未完成】日本語と韩语 안녕하세요\n"));
    EXPECT_EQ(two.exportedText(true),
        QStringLiteral("[00:01] 我们开始测试字幕。\n\n[00:05] 【未完成】日本語と韩语 안녕하세요\n"));
}

TEST(SavedSubtitleSessionTest, CopiesAreIndependentValues)
{
    SavedSubtitleSession original = freshSession();
    original.accept("a", "one", false, kStart + 1);
    SavedSubtitleSession copy = original;
    EXPECT_EQ(copy, original);
    // Revising the copy must leave the original's text and draft flag untouched.
    copy.accept("a", "one more", true, kStart + 2);
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.entries[0].text, QStringLiteral("one"));
    EXPECT_FALSE(original.entries[0].isFinal);
}

TEST(SavedSubtitleSessionTest, OutcomeRawValuesAreTheCaseNames)
{
    const std::pair<SavedSubtitleSession::Outcome, const char*> cases[] = {
        { SavedSubtitleSession::Outcome::recording, "recording" },
        { SavedSubtitleSession::Outcome::finished, "finished" },
        { SavedSubtitleSession::Outcome::interrupted, "interrupted" },
        { SavedSubtitleSession::Outcome::failed, "failed" },
    };
    for (const auto& [outcome, text] : cases) {
        EXPECT_EQ(rawValue(outcome), QString::fromLatin1(text));
        EXPECT_EQ(fromRawValue<SavedSubtitleSession::Outcome>(QString::fromLatin1(text)), outcome);
    }
    // Outcome parsing is case-sensitive, so the capitalised name gives no value.
    EXPECT_EQ(fromRawValue<SavedSubtitleSession::Outcome>(QStringLiteral("Finished")), std::nullopt);
    EXPECT_EQ(allCases<SavedSubtitleSession::Outcome>().size(), 4u);
}

TEST(SavedSubtitleSessionTest, LongSessionsStayIndependentValuesAcrossLineBlocks)
{
    SavedSubtitleSession original = freshSession();
    // Twice the block size plus five lines need more than two blocks of blockSize entries.
    const int lines = int(SavedSubtitleEntryList::blockSize) * 2 + 5;
    for (int index = 0; index < lines; ++index)
        original.accept(QStringLiteral("c:%1").arg(index), QStringLiteral("line %1").arg(index), false, kStart + index);
    ASSERT_EQ(original.entries.size(), lines);

    SavedSubtitleSession copy = original;
    EXPECT_EQ(copy, original);
    // A revision in the middle block and an append change only the copy.
    const int middle = int(SavedSubtitleEntryList::blockSize) + 3;
    EXPECT_TRUE(copy.accept(QStringLiteral("c:%1").arg(middle), QStringLiteral("revised"), true, kStart + 999));
    EXPECT_TRUE(copy.accept(QStringLiteral("new"), QStringLiteral("appended"), true, kStart + 1000));
    EXPECT_NE(copy, original);
    EXPECT_EQ(original.entries.size(), lines);
    EXPECT_EQ(original.entries[middle].text, QStringLiteral("line %1").arg(middle));
    EXPECT_FALSE(original.entries[middle].isFinal);
    EXPECT_EQ(copy.entries[middle], (SavedSubtitleEntry { QStringLiteral("c:%1").arg(middle), QStringLiteral("revised"),
                                        kStart + middle, true }));
    // The appended line lands at index lines, just past the original's last entry.
    EXPECT_EQ(copy.entries[lines].text, QStringLiteral("appended"));

    // Equal contents in separately built lists compare equal; every line keeps its order.
    SavedSubtitleSession rebuilt = original;
    // Appending the entries one at a time builds a separate list with the same contents, which
    // must compare equal to the original.
    rebuilt.entries = {};
    for (const SavedSubtitleEntry& entry : original.entries)
        rebuilt.entries.append(entry);
    EXPECT_EQ(rebuilt, original);
    int index = 0;
    // Iteration visits entries in insertion order across block boundaries.
    for (const SavedSubtitleEntry& entry : rebuilt.entries)
        EXPECT_EQ(entry.id, QStringLiteral("c:%1").arg(index++));
}
