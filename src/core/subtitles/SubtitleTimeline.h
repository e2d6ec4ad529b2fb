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

// The clause-oriented subtitle view: at most two short lines, the clause being spoken now and the
// clause before it. A sentence longer than one page is shown page by page, a long sentence that fits
// one page is shown whole, and (as an option) a final that rewrote an earlier clause of its sentence is
// pointed out for 3 s. The other option confirms the stable prefix of partial translations.
//
// A plain value used on the main thread; times are wall-clock seconds passed in by the caller.
class SubtitleTimeline {
public:
    SubtitleTimeline(std::shared_ptr<const SubtitleTypesetter> typesetter, bool confirmStablePartials,
        bool showFinalRevisionFocus);

    // Merges a sentence received at `now`.
    void accept(const TranslationSentence& sentence, double now);

    // The lines to show at `now` (0 to 2), first line first. Changes nothing.
    std::vector<SubtitleLine> visibleLines(double now, double maxWidth, double fontSize, int maxRows) const;

    // Drops finals older than 30 s, an ended focus and a partial not updated for 3 s.
    void expire(double now);

    // Forgets every sentence; the options stay.
    void reset();

    // Source text of the held partial, else of the newest final: its last 140 user-perceived characters.
    QString sourceText() const;
    // The confirmed leading characters of the trimmed target text of the held partial, else of the newest final.
    QString confirmedPrefix() const;

private:
    struct Entry {
        TranslationSentence sentence;
        double firstSeenAt = 0;
        double receivedAt = 0;
        // User-perceived characters of the trimmed target text.
        int confirmedCharacters = 0;
    };

    struct DisplayClause {
        QString text;
        // Offset in user-perceived characters within the trimmed target text.
        int start = 0;
    };

    struct PartialRevision {
        int64_t endTime = 0;
        QString source;
        QString target;
    };

    struct FinalRevisionFocus {
        Entry entry;
        DisplayClause clause;
        double expiresAt = 0;
    };

    static constexpr double pageInterval = 2.6;
    static constexpr double focusDuration = 3.0;
    static constexpr double finalHold = 5.0;
    static constexpr double finalLifetime = 30.0;
    static constexpr double partialLifetime = 3.0;
    static constexpr double contextHold = 5.0;
    static constexpr double contextLead = 1.2;
    static constexpr double focusSimilarityThreshold = 0.72;

    int updatePartialHistory(const TranslationSentence& sentence);
    std::optional<FinalRevisionFocus> revisionFocus(const Entry& final, const std::optional<TranslationSentence>&
        previousPartial, double now) const;
    const Entry* shownEntry() const;
    std::vector<QString> pagesOf(const QString& text, double maxWidth, double fontSize, int maxRows) const;

    static std::vector<DisplayClause> displayClauses(const QString& text);
    static std::vector<DisplayClause> recentClauses(const QString& text);
    static double clauseSimilarity(const QString& a, const QString& b);
    static int sharedPrefixLength(const std::vector<std::vector<QString>>& texts);
    static SubtitleLine clauseLine(const QString& id, const DisplayClause& clause, int confirmedCharacters,
        bool isNewest, double opacity);

    std::shared_ptr<const SubtitleTypesetter> m_typesetter;
    std::vector<Entry> m_finalEntries;
    std::optional<Entry> m_partialEntry;
    std::vector<PartialRevision> m_partialHistory;
    bool m_confirmStablePartials = false;
    bool m_showFinalRevisionFocus = false;
    std::optional<FinalRevisionFocus> m_finalRevisionFocus;
};

} // namespace sonvela
