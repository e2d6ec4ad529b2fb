/*
 * Turns a stream of sentence updates into a rolling window of subtitle rows that scrolls in one
 * row at a time. accept stores each sentence as an Entry in arrival order, newest last; it drops
 * stale or out-of-order updates and re-breaks changed text into rows once a width is known.
 * visibleLines is polled with the current time and size: it reflows on a size change, reveals
 * pending rows into m_visible (listed top to bottom), and clears the window after an idle hold.
 * Window rows refer to entries only by sentence id and row index, so each read re-checks that a
 * RowKey still names an existing row.
 */
#include "core/subtitles/RollingSubtitleTimeline.h"
#include "core/base/Checks.h"

#include "core/base/TextMeasures.h"

#include <QSet>

#include <algorithm>

namespace sonvela {

namespace {

int rowCount(const auto& entry)
{
    return static_cast<int>(entry.rows.size());
}

} // namespace

RollingSubtitleTimeline::RollingSubtitleTimeline(std::shared_ptr<const SubtitleTypesetter> typesetter)
    : m_typesetter(std::move(typesetter))
{
    SONVELA_CHECK(m_typesetter != nullptr, "a timeline needs a typesetter");
}

void RollingSubtitleTimeline::reset()
{
    // Returns to the empty state. Zeroing the width and font size makes the next visibleLines call
    // reflow.
    m_entries.clear();
    m_visible.clear();
    m_width = 0;
    m_fontSize = 0;
    m_lastAdvanceAt.reset();
    m_lastContentAt.reset();
    m_finishedAt.reset();
    m_firstRowNeedsReveal = false;
    m_newestEndTime = -1;
    m_skippedUnreadRows = 0;
}

void RollingSubtitleTimeline::beginSessionKeepingFinals()
{
    // Final sentences keep their rows and reveal counts; only in-progress sentences are dropped.
    std::erase_if(m_entries, [](const Entry& entry) { return !entry.sentence.isFinal; });
    // Removes window rows whose sentence was just erased, so that no RowKey outlives its entry.
    std::erase_if(m_visible, [this](const RowKey& key) { return entry(key.sentenceID) == nullptr; });
    // Resetting the newest end time lets the next session's first sentence in, even when its
    // endTime is below the previous session's.
    m_newestEndTime = -1;
    m_firstRowNeedsReveal = false;
}

void RollingSubtitleTimeline::accept(const TranslationSentence& sentence, double now)
{
    // A sentence whose target text is only whitespace is never stored, so it creates no entry and
    // no rows.
    if (TextMeasures::trimmed(sentence.targetText).isEmpty())
        return;

    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
        [&](const Entry& entry) { return entry.sentence.id == sentence.id; });

    if (found != m_entries.end()) {
        const TranslationSentence& stored = found->sentence;
        if (stored.isFinal && !sentence.isFinal)
            return;
        if (sentence.endTime < stored.endTime)
            return;
        // Nothing shown changed, so skip the relayout and leave the idle timers untouched.
        if (sentence.targetText == stored.targetText && sentence.isFinal == stored.isFinal
            && sentence.sourceText == stored.sourceText)
            return;

        const size_t index = static_cast<size_t>(found - m_entries.begin());
        const QString previousText = stored.targetText;
        found->sentence = sentence;
        // While m_width is 0 no width is known yet; the first visibleLines call always sees a
        // different width and lays out every entry.
        if (m_width > 0)
            relayout(index, previousText);

        Entry& entry = m_entries[index];
        // Only a change to the newest entry counts as fresh content that restarts the idle hold. A
        // revision of an older sentence is shown whole at once instead of row by row.
        if (index + 1 == m_entries.size()) {
            m_lastContentAt = now;
            m_finishedAt.reset();
        } else {
            entry.revealedCount = rowCount(entry);
        }
    } else {
        // A new id that ends before the newest accepted sentence arrived out of order and is
        // dropped.
        if (sentence.endTime < m_newestEndTime)
            return;
        // A new sentence cuts older reveals short: all their remaining rows count as revealed, and
        // m_skippedUnreadRows tallies how many were never shown.
        for (Entry& entry : m_entries) {
            m_skippedUnreadRows += std::max(rowCount(entry) - entry.revealedCount, 0);
            entry.revealedCount = rowCount(entry);
        }
        m_entries.push_back(Entry { sentence, {}, 0 });
        // Asks visibleLines to show this sentence's first row without waiting for the scroll
        // interval.
        m_firstRowNeedsReveal = true;
        if (m_width > 0)
            relayout(m_entries.size() - 1, QString());
        m_lastContentAt = now;
        m_finishedAt.reset();
    }

    m_newestEndTime = std::max(m_newestEndTime, sentence.endTime);
    pruneEntries();
}

std::vector<SubtitleLine> RollingSubtitleTimeline::visibleLines(double now, double maxWidth, double fontSize,
    int maxRows)
{
    const int rowLimit = std::max(maxRows, 1);
    // Written so that a NaN width also lays out at 1 point.
    const double width = maxWidth - widthInset > 1 ? maxWidth - widthInset : 1.0;

    // Any change of width or font size re-breaks every entry; an unchanged size keeps the cached
    // rows.
    if (width != m_width || fontSize != m_fontSize) {
        m_width = width;
        m_fontSize = fontSize;
        reflowViewport(rowLimit);
    }

    // Entries can be pruned or shrink between calls, so keys that name a missing sentence or a row
    // past its end are dropped first.
    std::erase_if(m_visible, [this](const RowKey& key) {
        const Entry* owner = entry(key.sentenceID);
        return owner == nullptr || key.index >= rowCount(*owner);
    });
    dropVisibleFromTop(rowLimit);

    // While the window has room, all pending rows are revealed at once, and each reveal stamps the
    // advance time.
    while (static_cast<int>(m_visible.size()) < rowLimit && revealNextRow())
        m_lastAdvanceAt = now;

    // Once the window is full, one more row scrolls in per scrollInterval. It scrolls in at once
    // for the newest sentence's first row, or when nothing has advanced yet. timeTolerance lets a
    // slightly early poll still count.
    if (pendingRowCount() > 0
        && (m_firstRowNeedsReveal || !m_lastAdvanceAt || now - *m_lastAdvanceAt >= scrollInterval - timeTolerance)) {
        if (revealNextRow()) {
            dropVisibleFromTop(rowLimit);
            m_lastAdvanceAt = now;
        }
    }

    // finishedAt marks the first poll that found every row revealed; new content in accept clears
    // it again.
    if (pendingRowCount() == 0 && !m_finishedAt)
        m_finishedAt = now;

    expire(now);

    std::vector<SubtitleLine> lines;
    lines.reserve(m_visible.size());
    for (const RowKey& key : m_visible) {
        if (std::optional<SubtitleLine> row = line(key))
            lines.push_back(std::move(*row));
    }
    return lines;
}

void RollingSubtitleTimeline::expire(double now)
{
    if (pendingRowCount() > 0)
        return;
    // The hold runs from the later of the last content change and the moment revealing finished.
    // Example: with content at 10 and finishing at 12, the window clears once now − 12 reaches
    // idleHold − timeTolerance.
    const std::optional<double> last = maxDate(m_lastContentAt, m_finishedAt);
    if (last && now - *last >= idleHold - timeTolerance)
        m_visible.clear();
}

QString RollingSubtitleTimeline::sourceText() const
{
    if (m_entries.empty())
        return {};
    // Returns only the tail of the newest sentence's source text, at most sourceTextCharacters
    // characters.
    return TextMeasures::lastCharacters(m_entries.back().sentence.sourceText, sourceTextCharacters);
}

int RollingSubtitleTimeline::pendingRowCount() const
{
    int pending = 0;
    for (const Entry& entry : m_entries)
        pending += std::max(rowCount(entry) - entry.revealedCount, 0);
    return pending;
}

std::vector<RollingSubtitleTimeline::Row> RollingSubtitleTimeline::rows(const SubtitleTypesetter& typesetter,
    const QString& text, int from, double width, double fontSize)
{
    std::vector<Row> result;
    const int length = static_cast<int>(text.size());
    // Nothing is left to lay out; a negative from is clamped to 0 below.
    if (from >= length)
        return result;

    const std::unique_ptr<SubtitleTypesetter::Text> typeset = typesetter.typeset(text, fontSize);
    int position = std::max(from, 0);
    while (position < length) {
        const int left = length - position;
        const int suggested = typeset->suggestLineBreak(position, width);
        // A suggestion below 1 falls back to one composed character of at least one code unit, so
        // position always advances and the loop ends. Every row is capped at the remaining length.
        int rowLength = suggested >= 1 ? std::min(suggested, left)
                                       : std::min(std::max(typeset->composedCharacterLength(position), 1), left);
        QString rowText = TextMeasures::trimmedLineBreaks(QStringView(text).mid(position, rowLength));
        // Rows that hold only line breaks are dropped, but their characters are still consumed, so
        // locations stay offsets into text.
        if (!rowText.isEmpty())
            result.push_back(Row { std::move(rowText), position, rowLength });
        position += rowLength;
    }
    return result;
}

std::optional<double> RollingSubtitleTimeline::maxDate(std::optional<double> a, std::optional<double> b)
{
    if (a && b)
        return std::max(*a, *b);
    return a ? a : b;
}

void RollingSubtitleTimeline::relayout(size_t index, const QString& previousText)
{
    Entry& entry = m_entries[index];
    const QString newText = TextMeasures::trimmed(entry.sentence.targetText);
    const QString oldText = TextMeasures::trimmed(previousText);

    // Measures the common leading run of the old and new trimmed texts; rows wholly inside it need
    // no re-break.
    int prefix = 0;
    const int shorter = static_cast<int>(std::min(newText.size(), oldText.size()));
    while (prefix < shorter && newText[prefix] == oldText[prefix])
        ++prefix;

    // The first row that reaches past the common prefix, never later than the last row: rows before it
    // keep their text and the rest is broken again.
    int firstChanged = 0;
    const int count = rowCount(entry);
    // Example: with rows ending at 10, 20 and 25 and a common prefix of 15, row 0 is kept and the
    // text is re-broken from 10. With fewer than two rows, everything is re-broken.
    if (count >= 2) {
        firstChanged = count - 1;
        for (int i = 0; i < count - 1; ++i) {
            if (entry.rows[static_cast<size_t>(i)].end() > prefix) {
                firstChanged = i;
                break;
            }
        }
    }
    const int from = firstChanged == 0 ? 0 : entry.rows[static_cast<size_t>(firstChanged - 1)].end();
    entry.rows.resize(static_cast<size_t>(firstChanged));
    for (Row& row : rows(*m_typesetter, newText, from, m_width, m_fontSize))
        entry.rows.push_back(std::move(row));

    const int newCount = rowCount(entry);
    entry.revealedCount = std::min(newCount, entry.revealedCount);

    // Window repair: when every row of this sentence on screen vanished, its last rows take their place.
    std::vector<size_t> positions;
    for (size_t i = 0; i < m_visible.size(); ++i) {
        if (m_visible[i].sentenceID == entry.sentence.id)
            positions.push_back(i);
    }
    if (positions.empty())
        return;
    // If any of the sentence's on-screen rows still exists, the window is left alone.
    for (size_t position : positions) {
        if (m_visible[position].index < newCount)
            return;
    }
    const int removed = static_cast<int>(positions.size());
    const size_t insertAt = positions.front();
    const QString id = entry.sentence.id;
    std::erase_if(m_visible, [&id](const RowKey& key) { return key.sentenceID == id; });
    std::vector<RowKey> replacement;
    // Example: keys for rows 3 and 4 after a shrink to 3 rows become rows 1 and 2, inserted where
    // row 3 stood.
    for (int i = std::max(newCount - removed, 0); i < newCount; ++i)
        replacement.push_back(RowKey { id, i });
    const auto at = insertAt <= m_visible.size() ? m_visible.begin() + static_cast<std::ptrdiff_t>(insertAt)
                                                 : m_visible.end();
    m_visible.insert(at, replacement.begin(), replacement.end());
    // The replacement rows end at the last row, so the whole sentence now counts as revealed.
    entry.revealedCount = newCount;
}

void RollingSubtitleTimeline::pruneEntries()
{
    if (static_cast<int>(m_entries.size()) <= maximumEntries)
        return;
    // Entries with a row in the window are never pruned, so the window never points at a removed
    // sentence.
    QSet<QString> onScreen;
    for (const RowKey& key : m_visible)
        onScreen.insert(key.sentenceID);
    while (static_cast<int>(m_entries.size()) > maximumEntries) {
        // The newest entry (the last) is never removed.
        const auto last = m_entries.end() - 1;
        const auto victim = std::find_if(m_entries.begin(), last,
            [&onScreen](const Entry& entry) { return !onScreen.contains(entry.sentence.id); });
        // Every older entry is on screen, so stop here and stay above maximumEntries rather than
        // remove a shown sentence.
        if (victim == last)
            return;
        m_entries.erase(victim);
    }
}

void RollingSubtitleTimeline::reflowViewport(int rowLimit)
{
    // Each anchor is the end() of the entry's last revealed row in the old layout, or 0 when
    // nothing was revealed.
    std::vector<int> anchors;
    anchors.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        const int count = rowCount(entry);
        if (entry.revealedCount > 0 && count > 0)
            anchors.push_back(entry.rows[static_cast<size_t>(std::min(entry.revealedCount, count) - 1)].end());
        else
            anchors.push_back(0);
    }

    QSet<QString> onScreen;
    for (const RowKey& key : m_visible)
        onScreen.insert(key.sentenceID);
    m_visible.clear();

    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        entry.rows = rows(*m_typesetter, TextMeasures::trimmed(entry.sentence.targetText), 0, m_width, m_fontSize);
        const int count = rowCount(entry);
        if (anchors[i] == 0 || count == 0) {
            entry.revealedCount = 0;
        } else {
            // Rows that start before the end of the previously revealed text count as revealed.
            int revealed = count;
            // Example: an anchor of 20 and new rows starting at 0, 12 and 24 give a revealedCount
            // of 2.
            for (int r = 0; r < count; ++r) {
                if (entry.rows[static_cast<size_t>(r)].location >= anchors[i]) {
                    revealed = r;
                    break;
                }
            }
            entry.revealedCount = revealed;
        }
        // Only sentences that had rows on screen return to it, each with at most rowLimit of its
        // latest revealed rows. The final trim keeps the bottom rowLimit rows overall.
        if (onScreen.contains(entry.sentence.id)) {
            for (int r = std::max(entry.revealedCount - rowLimit, 0); r < entry.revealedCount; ++r)
                m_visible.push_back(RowKey { entry.sentence.id, r });
        }
    }
    dropVisibleFromTop(rowLimit);
}

bool RollingSubtitleTimeline::revealNextRow()
{
    // Scans from the oldest entry, so an earlier sentence's pending rows scroll in before a newer
    // one's.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        if (entry.revealedCount >= rowCount(entry))
            continue;
        m_visible.push_back(RowKey { entry.sentence.id, entry.revealedCount });
        // Showing row 0 of the newest entry satisfies the immediate reveal that accept requested.
        if (entry.revealedCount == 0 && i + 1 == m_entries.size())
            m_firstRowNeedsReveal = false;
        ++entry.revealedCount;
        return true;
    }
    return false;
}

void RollingSubtitleTimeline::dropVisibleFromTop(int rowLimit)
{
    const size_t limit = static_cast<size_t>(rowLimit);
    // Keeps the last rowLimit keys, the bottom of the window, and drops the oldest keys at the
    // top.
    if (m_visible.size() > limit)
        m_visible.erase(m_visible.begin(), m_visible.end() - static_cast<std::ptrdiff_t>(limit));
}

const RollingSubtitleTimeline::Entry* RollingSubtitleTimeline::entry(const QString& sentenceID) const
{
    for (const Entry& candidate : m_entries) {
        if (candidate.sentence.id == sentenceID)
            return &candidate;
    }
    return nullptr;
}

std::optional<SubtitleLine> RollingSubtitleTimeline::line(const RowKey& key) const
{
    const Entry* owner = entry(key.sentenceID);
    if (owner == nullptr || key.index < 0 || key.index >= rowCount(*owner))
        return std::nullopt;
    const Row& row = owner->rows[static_cast<size_t>(key.index)];
    const bool newest = owner == &m_entries.back();
    SubtitleLine line;
    // An id built from the sentence id and row index stays the same across updates, for example
    // "s1:row:0".
    line.id = key.sentenceID + QStringLiteral(":row:") + QString::number(key.index);
    line.text = row.text;
    // Every character of a final sentence's row counts as confirmed; a partial sentence's rows
    // confirm nothing.
    line.confirmedCharacters = owner->sentence.isFinal ? TextMeasures::characterCount(row.text) : 0;
    line.isNewest = newest;
    line.opacity = newest ? 1.0 : olderRowOpacity;
    return line;
}

} // namespace sonvela
