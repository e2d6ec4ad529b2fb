#pragma once

#include "core/session/SubtitleLine.h"
#include "core/subtitles/SubtitleTypesetter.h"
#include "core/session/TranslationSentence.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

// Lays translated sentences out into rows of the subtitle panel's width and decides which rows are on
// screen: further rows of a sentence come in one at a time at a reading pace, the first row of a new
// sentence comes at once, rows of older sentences are dimmed, and the window clears after a quiet spell.
//
// A plain value: copies are independent (they share only the immutable typesetter). Main thread only.
// Times are wall-clock seconds passed in by the caller; the timeline reads no clock.
class RollingSubtitleTimeline {
public:
    // Shortest time between two paced row reveals, in seconds.
    static constexpr double scrollInterval = 1.2;
    // Seconds without new content after which the window clears.
    static constexpr double idleHold = 5.0;
    // Slack for the two time comparisons above: differences of wall-clock times in seconds carry
    // rounding errors far below this, and a call exactly `scrollInterval` after the last step must step.
    static constexpr double timeTolerance = 1e-6;

    explicit RollingSubtitleTimeline(std::shared_ptr<const SubtitleTypesetter> typesetter);

    // Forgets every sentence, the layout width and all times.
    void reset();
    // Keeps the final sentences (and their rows on screen) for a new provider session inside a running
    // session, whose sentence times start again from 0.
    void beginSessionKeepingFinals();

    // Merges a new sentence or a revision of a known one, received at `now`.
    void accept(const TranslationSentence& sentence, double now);

    // Advances the window to `now` and returns the rows to draw, top row first. Rows are broken at
    // max(maxWidth − 8, 1) points; `maxRows` below 1 counts as 1.
    std::vector<SubtitleLine> visibleLines(double now, double maxWidth, double fontSize, int maxRows);

    // Clears the window once nothing is pending and `idleHold` has passed since the last content.
    void expire(double now);

    // The newest sentence's source text, its last 140 user-perceived characters; empty without sentences.
    QString sourceText() const;
    // Rows laid out but not yet revealed.
    int pendingRowCount() const;
    // Rows that were given up unread because a newer sentence arrived.
    int64_t skippedUnreadRows() const { return m_skippedUnreadRows; }

private:
    struct Row {
        QString text;
        // Range within the trimmed target text, UTF-16 units.
        int location = 0;
        int length = 0;
        int end() const { return location + length; }
    };

    struct Entry {
        TranslationSentence sentence;
        std::vector<Row> rows;
        int revealedCount = 0;
    };

    struct RowKey {
        QString sentenceID;
        int index = 0;
        bool operator==(const RowKey&) const = default;
    };

    static constexpr int maximumEntries = 32;
    static constexpr int sourceTextCharacters = 140;
    static constexpr double olderRowOpacity = 0.78;
    static constexpr double widthInset = 8.0;

    static std::vector<Row> rows(const SubtitleTypesetter& typesetter, const QString& text, int from, double width,
        double fontSize);
    static std::optional<double> maxDate(std::optional<double> a, std::optional<double> b);

    void relayout(size_t index, const QString& previousText);
    void pruneEntries();
    void reflowViewport(int rowLimit);
    bool revealNextRow();
    void dropVisibleFromTop(int rowLimit);
    const Entry* entry(const QString& sentenceID) const;
    std::optional<SubtitleLine> line(const RowKey& key) const;

    std::shared_ptr<const SubtitleTypesetter> m_typesetter;
    std::vector<Entry> m_entries;
    std::vector<RowKey> m_visible;
    double m_width = 0;
    double m_fontSize = 0;
    std::optional<double> m_lastAdvanceAt;
    std::optional<double> m_lastContentAt;
    std::optional<double> m_finishedAt;
    bool m_firstRowNeedsReveal = false;
    int64_t m_newestEndTime = -1;
    int64_t m_skippedUnreadRows = 0;
};

} // namespace sonvela
