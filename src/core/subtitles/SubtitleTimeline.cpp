/*
 * Implements the clause-oriented subtitle timeline. accept() files each sentence: finals go into a
 * newest-first list of at most three, and the one live partial is held alone with a short revision
 * history that can confirm a stable prefix. visibleLines() only reads that state and picks one of
 * these layouts: a timed page, the whole sentence, a revision-focus pair, or the current clause
 * with one clause of context. Nothing ages out unless the caller runs expire(). Clause offsets and
 * confirmed counts are in user-perceived characters from TextMeasures, while page breaks come from
 * the typesetter.
 */
#include "core/subtitles/SubtitleTimeline.h"
#include "core/base/Checks.h"

#include "core/subtitles/SubtitlePagination.h"
#include "core/base/TextMeasures.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr int kSourceTextCharacters = 140;
// A clause of 59 or more characters is cut into 58-character pieces, so a 120-character clause
// becomes pieces of 58, 58 and 4.
constexpr int kLongClauseCharacters = 59;
constexpr int kClausePieceCharacters = 58;
constexpr int kFocusMinimumCharacters = 16;
// A partial's prefix counts as stable only when the history holds three distinct revisions whose
// endTime values span at least 800 and whose source texts share at least 4 leading characters.
constexpr int kStableHistoryLength = 3;
constexpr int64_t kStableSpanMs = 800;
constexpr int kStableSourcePrefix = 4;

// Only sentence-ending full-width marks, the full-width semicolon and line breaks end a display
// clause, so comma-separated text stays in one clause. "\r\n" is compared whole because it arrives
// as one user-perceived character.
bool endsClause(const QString& character)
{
    return character == QStringLiteral("。") || character == QStringLiteral("！") || character == QStringLiteral("？")
        || character == QStringLiteral("；") || character == QStringLiteral("\n") || character == QStringLiteral("\r\n");
}

// A wider set, with commas and colons in both full-width and ASCII form, used only to decide where
// a confirmed prefix may end.
bool isClausePunctuation(const QString& character)
{
    static const QStringList marks = { QStringLiteral("，"), QStringLiteral("。"), QStringLiteral("！"),
        QStringLiteral("？"), QStringLiteral("；"), QStringLiteral("："), QStringLiteral(","), QStringLiteral("."),
        QStringLiteral("!"), QStringLiteral("?"), QStringLiteral(";"), QStringLiteral(":") };
    return marks.contains(character);
}

int clamp(int value, int low, int high)
{
    return std::max(std::min(value, high), low);
}

} // namespace

SubtitleTimeline::SubtitleTimeline(std::shared_ptr<const SubtitleTypesetter> typesetter, bool confirmStablePartials,
    bool showFinalRevisionFocus)
    : m_typesetter(std::move(typesetter))
    , m_confirmStablePartials(confirmStablePartials)
    , m_showFinalRevisionFocus(showFinalRevisionFocus)
{
    SONVELA_CHECK(m_typesetter != nullptr, "a timeline needs a typesetter");
}

void SubtitleTimeline::accept(const TranslationSentence& sentence, double now)
{
    // A blank or whitespace-only target is ignored outright, so it never replaces text already
    // shown.
    if (TextMeasures::trimmed(sentence.targetText).isEmpty())
        return;

    // Once a final is held, a later partial with the same id is dropped. Any other sentence that
    // ends before the newest final is also dropped as stale: with a final ending at 5000, another
    // sentence ending at 4800 is ignored.
    if (!m_finalEntries.empty()) {
        const TranslationSentence& newestFinal = m_finalEntries.front().sentence;
        if (sentence.id == newestFinal.id && !sentence.isFinal)
            return;
        if (sentence.id != newestFinal.id && sentence.endTime < newestFinal.endTime)
            return;
    }

    if (sentence.isFinal) {
        const bool replacesPartial = m_partialEntry && m_partialEntry->sentence.id == sentence.id;
        std::optional<TranslationSentence> previousPartial;
        if (replacesPartial)
            previousPartial = m_partialEntry->sentence;

        // Keeps the time the sentence first appeared, taken from the partial it replaces or from
        // an earlier final with the same id. The final's own arrival time goes into receivedAt.
        double firstSeenAt = now;
        if (replacesPartial) {
            firstSeenAt = m_partialEntry->firstSeenAt;
        } else {
            const auto earlier = std::find_if(m_finalEntries.begin(), m_finalEntries.end(),
                [&](const Entry& entry) { return entry.sentence.id == sentence.id; });
            if (earlier != m_finalEntries.end())
                firstSeenAt = earlier->firstSeenAt;
        }

        // A final counts its whole trimmed target as confirmed.
        Entry entry { sentence, firstSeenAt, now, TextMeasures::characterCount(TextMeasures::trimmed(sentence.targetText)) };
        // A revised final replaces its older copy and moves to the front, and the list keeps the
        // three newest.
        std::erase_if(m_finalEntries, [&](const Entry& held) { return held.sentence.id == sentence.id; });
        m_finalEntries.insert(m_finalEntries.begin(), entry);
        if (m_finalEntries.size() > 3)
            m_finalEntries.resize(3);

        // The held partial is cleared when this final replaces it or ends no earlier than it does.
        // A partial of a sentence that ends later survives.
        if (m_partialEntry && (replacesPartial || sentence.endTime >= m_partialEntry->sentence.endTime)) {
            m_partialEntry.reset();
            m_partialHistory.clear();
        }

        // The focus is recomputed for every final and can only be set when the final replaced a
        // partial, because revisionFocus needs that partial.
        m_finalRevisionFocus.reset();
        if (m_showFinalRevisionFocus)
            m_finalRevisionFocus = revisionFocus(entry, previousPartial, now);
        return;
    }

    const bool hadPartial = m_partialEntry.has_value();
    double firstSeenAt = now;
    // A revision of the held partial keeps its first-seen time. A different sentence that started
    // earlier than the held partial is dropped. Any new sentence clears the history so that
    // stability is never judged across sentences.
    if (m_partialEntry && m_partialEntry->sentence.id == sentence.id) {
        firstSeenAt = m_partialEntry->firstSeenAt;
    } else if (m_partialEntry) {
        if (sentence.startTime < m_partialEntry->sentence.startTime)
            return;
        m_partialHistory.clear();
    } else {
        m_partialHistory.clear();
    }

    const int confirmed = m_confirmStablePartials ? updatePartialHistory(sentence) : 0;
    m_partialEntry = Entry { sentence, firstSeenAt, now, confirmed };

    // An expired focus goes away. A focus is kept while a held partial continues the corrected
    // sentence. It is also cleared once a new partial already has two clauses of its own.
    if (m_finalRevisionFocus) {
        if (now >= m_finalRevisionFocus->expiresAt)
            m_finalRevisionFocus.reset();
        else if (hadPartial && sentence.id == m_finalRevisionFocus->entry.sentence.id)
            ; // the sentence being corrected goes on: keep pointing at its rewritten clause
        else if (displayClauses(sentence.targetText).size() >= 2)
            m_finalRevisionFocus.reset();
    }
}

std::vector<SubtitleLine> SubtitleTimeline::visibleLines(double now, double maxWidth, double fontSize,
    int maxRows) const
{
    const Entry* shown = nullptr;
    std::vector<QString> pages;
    if (m_partialEntry) {
        shown = &*m_partialEntry;
        pages = pagesOf(shown->sentence.targetText, maxWidth, fontSize, maxRows);
    } else if (!m_finalEntries.empty()) {
        const Entry& newest = m_finalEntries.front();
        pages = pagesOf(newest.sentence.targetText, maxWidth, fontSize, maxRows);
        // A final stays visible for at least finalHold, longer when it has several pages: 3 pages
        // give 2.6 × 3 + 0.5 = 8.3 s.
        const double hold = std::max(pageInterval * static_cast<double>(pages.size()) + 0.5, finalHold);
        if (now - newest.receivedAt <= hold)
            shown = &newest;
    }
    if (shown == nullptr)
        return {};

    const Entry& e = *shown;
    const QString& id = e.sentence.id;

    // Page index is floor(elapsed / 2.6), capped at the last page; after 6 s of a 4-page text it
    // is page 2. Finals are timed from arrival, partials from first sight, and partial pages show
    // nothing confirmed.
    if (!m_showFinalRevisionFocus && pages.size() >= 2) {
        const double start = e.sentence.isFinal ? e.receivedAt : e.firstSeenAt;
        const double elapsed = now - start > 0 ? now - start : 0.0;
        const double lastPage = static_cast<double>(pages.size() - 1);
        const int page = static_cast<int>(std::min(std::floor(elapsed / pageInterval), lastPage));
        const QString& text = pages[static_cast<size_t>(page)];
        return { SubtitleLine { id + QStringLiteral(":page:") + QString::number(page), text,
            e.sentence.isFinal ? TextMeasures::characterCount(text) : 0, true, 1.0 } };
    }

    // Without the focus option, a one-page text with three or more clauses is shown whole instead
    // of clause by clause.
    if (!m_showFinalRevisionFocus && pages.size() == 1 && displayClauses(e.sentence.targetText).size() >= 3) {
        const QString& text = pages.front();
        return { SubtitleLine { id + QStringLiteral(":whole"), text,
            e.sentence.isFinal ? TextMeasures::characterCount(text) : 0, true, 1.0 } };
    }

    const std::vector<DisplayClause> recent = recentClauses(e.sentence.targetText);
    if (recent.empty())
        return {};
    const DisplayClause& last = recent.back();

    if (m_showFinalRevisionFocus && m_finalRevisionFocus && now < m_finalRevisionFocus->expiresAt) {
        const FinalRevisionFocus& focus = *m_finalRevisionFocus;
        const QString& focusID = focus.entry.sentence.id;
        // While the focused final itself is shown, the rewritten clause leads as the newest line
        // and its last clause follows, dimmed.
        if (id == focusID && e.sentence.isFinal) {
            return { clauseLine(id + QStringLiteral(":focus"), focus.clause, focus.entry.confirmedCharacters, true, 1.0),
                clauseLine(id + QStringLiteral(":current"), last, e.confirmedCharacters, false, 0.85) };
        }
        // When a new single-clause partial of another sentence arrives, it leads and the focus
        // clause of the earlier final stays below at 0.85.
        if (id != focusID && !e.sentence.isFinal && recent.size() == 1) {
            return { clauseLine(id + QStringLiteral(":current"), last, e.confirmedCharacters, true, 1.0),
                clauseLine(focusID + QStringLiteral(":focus"), focus.clause, focus.entry.confirmedCharacters, false,
                    0.85) };
        }
    }

    const SubtitleLine current = clauseLine(id + QStringLiteral(":current"), last, e.confirmedCharacters, true, 1.0);
    // Two clauses give the current clause first and the one before it dimmed below. Only a
    // one-clause sentence falls through to look for context from a final.
    if (recent.size() == 2) {
        return { current,
            clauseLine(id + QStringLiteral(":previous"), recent.front(), e.confirmedCharacters, false, 0.65) };
    }

    // Finals are newest first, and the first one that is another sentence, under contextHold old
    // and by the same speaker decides the outcome. Its last clause is added only during the first
    // 1.2 s of the shown sentence, and the loop stops at that candidate either way.
    for (const Entry& candidate : m_finalEntries) {
        if (candidate.sentence.id == id || now - candidate.receivedAt > contextHold
            || candidate.sentence.speakerID != e.sentence.speakerID)
            continue;
        if (now - e.firstSeenAt < contextLead) {
            const std::vector<DisplayClause> clauses = displayClauses(candidate.sentence.targetText);
            if (!clauses.empty()) {
                return { current,
                    clauseLine(candidate.sentence.id + QStringLiteral(":previous"), clauses.back(),
                        candidate.confirmedCharacters, false, 0.42) };
            }
        }
        break;
    }
    return { current };
}

void SubtitleTimeline::expire(double now)
{
    // Runs on its own schedule: finals older than finalLifetime, an ended focus and a partial
    // quiet for partialLifetime are dropped. The partial's history goes with it.
    std::erase_if(m_finalEntries, [now](const Entry& entry) { return now - entry.receivedAt > finalLifetime; });
    if (m_finalRevisionFocus && now >= m_finalRevisionFocus->expiresAt)
        m_finalRevisionFocus.reset();
    if (m_partialEntry && now - m_partialEntry->receivedAt > partialLifetime) {
        m_partialEntry.reset();
        m_partialHistory.clear();
    }
}

void SubtitleTimeline::reset()
{
    m_finalEntries.clear();
    m_partialEntry.reset();
    m_partialHistory.clear();
    m_finalRevisionFocus.reset();
}

QString SubtitleTimeline::sourceText() const
{
    const Entry* entry = shownEntry();
    return entry ? TextMeasures::lastCharacters(entry->sentence.sourceText, kSourceTextCharacters) : QString();
}

QString SubtitleTimeline::confirmedPrefix() const
{
    const Entry* entry = shownEntry();
    if (entry == nullptr)
        return {};
    return TextMeasures::firstCharacters(TextMeasures::trimmed(entry->sentence.targetText), entry->confirmedCharacters);
}

const SubtitleTimeline::Entry* SubtitleTimeline::shownEntry() const
{
    if (m_partialEntry)
        return &*m_partialEntry;
    return m_finalEntries.empty() ? nullptr : &m_finalEntries.front();
}

std::vector<QString> SubtitleTimeline::pagesOf(const QString& text, double maxWidth, double fontSize,
    int maxRows) const
{
    return SubtitlePagination::pages(*m_typesetter, text, maxWidth, fontSize, maxRows);
}

// An exact repeat of the last revision is not stored again, so resending one revision cannot fill
// the history. The history keeps the three newest distinct revisions.
int SubtitleTimeline::updatePartialHistory(const TranslationSentence& sentence)
{
    PartialRevision revision { sentence.endTime, TextMeasures::trimmed(sentence.sourceText),
        TextMeasures::trimmed(sentence.targetText) };
    const bool repeat = !m_partialHistory.empty() && m_partialHistory.back().endTime == revision.endTime
        && m_partialHistory.back().source == revision.source && m_partialHistory.back().target == revision.target;
    if (!repeat) {
        m_partialHistory.push_back(std::move(revision));
        if (m_partialHistory.size() > static_cast<size_t>(kStableHistoryLength))
            m_partialHistory.erase(m_partialHistory.begin());
    }

    if (m_partialHistory.size() != static_cast<size_t>(kStableHistoryLength))
        return 0;
    if (m_partialHistory.back().endTime - m_partialHistory.front().endTime < kStableSpanMs)
        return 0;

    std::vector<std::vector<QString>> sources;
    std::vector<std::vector<QString>> targets;
    for (const PartialRevision& held : m_partialHistory) {
        sources.push_back(TextMeasures::characters(held.source));
        targets.push_back(TextMeasures::characters(held.target));
    }
    if (sharedPrefixLength(sources) < kStableSourcePrefix)
        return 0;

    // The confirmed part ends at the last clause mark that all three revisions agree on.
    const std::vector<QString>& newest = targets.back();
    // Walks back from the end of the shared target prefix to the last clause mark inside it. With
    // a shared prefix of 10 and "，" as the newest target's 7th character, 7 characters are
    // confirmed. The shared length never exceeds the newest target's size.
    for (int k = sharedPrefixLength(targets); k >= 1; --k) {
        if (isClausePunctuation(newest[static_cast<size_t>(k - 1)]))
            return k;
    }
    return 0;
}

std::optional<SubtitleTimeline::FinalRevisionFocus> SubtitleTimeline::revisionFocus(const Entry& final,
    const std::optional<TranslationSentence>& previousPartial, double now) const
{
    if (!previousPartial)
        return std::nullopt;
    const std::vector<DisplayClause> finalClauses = displayClauses(final.sentence.targetText);
    const std::vector<DisplayClause> partialClauses = displayClauses(previousPartial->targetText);
    if (finalClauses.size() < 3 || partialClauses.empty())
        return std::nullopt;

    const QString tail = finalClauses[finalClauses.size() - 2].text + finalClauses.back().text;
    const size_t compared = std::min(finalClauses.size() - 1, partialClauses.size());
    for (size_t i = 0; i < compared; ++i) {
        const DisplayClause& clause = finalClauses[i];
        if (TextMeasures::characterCount(clause.text) < kFocusMinimumCharacters)
            continue;
        if (tail.contains(TextMeasures::firstCharacters(clause.text, kFocusMinimumCharacters)))
            continue;
        if (clauseSimilarity(partialClauses[i].text, clause.text) < focusSimilarityThreshold)
            return FinalRevisionFocus { final, clause, now + focusDuration };
    }
    return std::nullopt;
}

std::vector<SubtitleTimeline::DisplayClause> SubtitleTimeline::displayClauses(const QString& text)
{
    std::vector<DisplayClause> clauses;
    const QString trimmedText = TextMeasures::trimmed(text);
    if (trimmedText.isEmpty())
        return clauses;

    // collectedStart is the character index just after the previous clause mark. Adding the
    // leading whitespace that trimming removed makes start point at the clause's first visible
    // character: for "A。 B" the second clause starts at 3.
    QString collected;
    int collectedStart = 0;
    const auto emitClause = [&] {
        const QString clause = TextMeasures::trimmed(collected);
        if (!clause.isEmpty()) {
            qsizetype lead = 0;
            while (lead < collected.size() && collected[lead].isSpace())
                ++lead;
            clauses.push_back(
                DisplayClause { clause, collectedStart + TextMeasures::characterCount(collected.left(lead)) });
        }
        collected.clear();
    };

    const std::vector<QString> characters = TextMeasures::characters(trimmedText);
    for (size_t i = 0; i < characters.size(); ++i) {
        collected += characters[i];
        if (endsClause(characters[i])) {
            emitClause();
            collectedStart = static_cast<int>(i) + 1;
        }
    }
    if (!collected.isEmpty())
        emitClause();

    std::vector<DisplayClause> pieces;
    for (const DisplayClause& clause : clauses) {
        const std::vector<QString> clauseCharacters = TextMeasures::characters(clause.text);
        const int count = static_cast<int>(clauseCharacters.size());
        if (count < kLongClauseCharacters) {
            pieces.push_back(clause);
            continue;
        }
        // Piece offsets are added to the clause start, so confirmed counts still line up with the
        // whole text.
        for (int offset = 0; offset < count; offset += kClausePieceCharacters) {
            QString piece;
            for (int i = offset; i < std::min(offset + kClausePieceCharacters, count); ++i)
                piece += clauseCharacters[static_cast<size_t>(i)];
            pieces.push_back(DisplayClause { piece, clause.start + offset });
        }
    }
    return pieces;
}

std::vector<SubtitleTimeline::DisplayClause> SubtitleTimeline::recentClauses(const QString& text)
{
    std::vector<DisplayClause> clauses = displayClauses(text);
    if (clauses.size() > 2)
        clauses.erase(clauses.begin(), clauses.end() - 2);
    return clauses;
}

// Similarity is 2 × LCS / (|a| + |b|) over user-perceived characters. "abcd" against "abxd" has an
// LCS of 3, giving 6 / 8 = 0.75, which is not below the 0.72 threshold.
double SubtitleTimeline::clauseSimilarity(const QString& a, const QString& b)
{
    const std::vector<QString> left = TextMeasures::characters(a);
    const std::vector<QString> right = TextMeasures::characters(b);
    if (left.empty() || right.empty())
        return 0;
    // Longest common subsequence with two rows of counters.
    std::vector<int> previous(right.size() + 1, 0);
    std::vector<int> current(right.size() + 1, 0);
    for (const QString& x : left) {
        for (size_t j = 1; j <= right.size(); ++j)
            current[j] = x == right[j - 1] ? previous[j - 1] + 1 : std::max(previous[j], current[j - 1]);
        std::swap(previous, current);
    }
    const double common = previous.back();
    return 2.0 * common / static_cast<double>(left.size() + right.size());
}

// Returns the length of the run of leading characters that all texts share, bounded by the
// shortest text. No texts gives 0.
int SubtitleTimeline::sharedPrefixLength(const std::vector<std::vector<QString>>& texts)
{
    if (texts.empty())
        return 0;
    size_t shortest = texts.front().size();
    for (const std::vector<QString>& text : texts)
        shortest = std::min(shortest, text.size());
    size_t length = 0;
    while (length < shortest) {
        for (const std::vector<QString>& text : texts) {
            if (text[length] != texts.front()[length])
                return static_cast<int>(length);
        }
        ++length;
    }
    return static_cast<int>(length);
}

// Confirmed counts run over the whole trimmed text, so the clause start is subtracted and the
// result clamped to the clause. With 10 confirmed and a 5-character clause starting at 7, the line
// shows 3 confirmed.
SubtitleLine SubtitleTimeline::clauseLine(const QString& id, const DisplayClause& clause, int confirmedCharacters,
    bool isNewest, double opacity)
{
    const int characters = TextMeasures::characterCount(clause.text);
    return SubtitleLine { id, clause.text, clamp(confirmedCharacters - clause.start, 0, characters), isNewest, opacity };
}

} // namespace sonvela
