/*
 * Implements line intake, closing and plain-text export of one session. Both accept overloads end
 * in the positional one, which either revises the first line with the id in place or appends a new
 * one. Export walks the lines in order and prefixes each with elapsedTimestamp when asked.
 */
#include "core/history/SavedSubtitleSession.h"

#include "core/base/Checks.h"

#include <cmath>
#include <limits>

namespace sonvela {

SavedSubtitleSession::SavedSubtitleSession(QUuid id, QString title, double startedAt, QString sourceLanguage,
    QString targetLanguage)
    : id(id)
    , title(std::move(title))
    , startedAt(startedAt)
    , updatedAt(startedAt)
    , sourceLanguage(std::move(sourceLanguage))
    , targetLanguage(std::move(targetLanguage))
{
}

bool SavedSubtitleSession::accept(const QString& lineID, const QString& text, bool isFinal, double at)
{
    // Linear scan for the first line with this id; -1 when there is none, which makes the
    // positional overload append.
    qsizetype first = -1;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        if (entries[index].id == lineID) {
            first = index;
            break;
        }
    }
    return accept(first, lineID, text, isFinal, at);
}

bool SavedSubtitleSession::accept(qsizetype firstIndexOfID, const QString& lineID, const QString& text, bool isFinal,
    double at)
{
    // Only the upper bound is checked, so any negative position takes the append path.
    SONVELA_CHECK(firstIndexOfID < entries.size(), "line position out of range");
    if (text.trimmed().isEmpty())
        return false;
    if (firstIndexOfID >= 0) {
        const SavedSubtitleEntry& existing = entries.at(firstIndexOfID);
        SONVELA_CHECK(existing.id == lineID, "line position names another line");
        if (existing.isFinal && !isFinal)
            return false;
        // A final line revised with new final text is still taken.
        if (existing.text == text && existing.isFinal == isFinal)
            return false;
        entries.replace(firstIndexOfID, SavedSubtitleEntry { lineID, text, existing.receivedAt, isFinal });
    } else {
        entries.append(SavedSubtitleEntry { lineID, text, at, isFinal });
    }
    updatedAt = at;
    return true;
}

void SavedSubtitleSession::finish(Outcome newOutcome, double at)
{
    outcome = newOutcome;
    endedAt = at;
    updatedAt = at;
}

QString SavedSubtitleSession::exportedText(bool includeTimestamps) const
{
    // Example: a final "Hi" 5 s after the start and a non-final "Yo" 3700 s after give "[00:05]
    // Hi", a blank line, "[01:01:40] 【未完成】Yo" and a closing line break.
    QString text;
    for (qsizetype index = 0; index < entries.size(); ++index) {
        const SavedSubtitleEntry& entry = entries[index];
        if (index > 0)
            text += u"\n\n";
        if (includeTimestamps) {
            text += elapsedTimestamp(entry);
            text += u' ';
        }
        if (!entry.isFinal)
            text += u"【未完成】";
        text += entry.text;
    }
    if (!entries.isEmpty())
        text += u'\n';
    return text;
}

QString SavedSubtitleSession::elapsedTimestamp(const SavedSubtitleEntry& entry) const
{
    // Times from a damaged file may lie beyond any sensible span: such spans are shown as the largest
    // count of seconds there is, and spans that are not numbers as zero.
    const double elapsed = std::trunc(entry.receivedAt - startedAt);
    long long seconds = 0;
    // NaN fails both comparisons and negative spans fail the second, so both stay 0; 9.2e18 lies
    // just below the largest long long, so every cast value fits.
    if (elapsed >= 9.2e18)
        seconds = std::numeric_limits<long long>::max();
    else if (elapsed > 0)
        seconds = static_cast<long long>(elapsed);
    // Example: 65.9 s truncates to 65 and shows "[01:05]"; 3600 s shows "[01:00:00]".
    if (seconds <= 3599)
        return QString::asprintf("[%02lld:%02lld]", seconds / 60, seconds % 60);
    return QString::asprintf("[%02lld:%02lld:%02lld]", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

QString rawValue(SavedSubtitleSession::Outcome outcome)
{
    switch (outcome) {
    case SavedSubtitleSession::Outcome::recording:
        return QStringLiteral("recording");
    case SavedSubtitleSession::Outcome::finished:
        return QStringLiteral("finished");
    case SavedSubtitleSession::Outcome::interrupted:
        return QStringLiteral("interrupted");
    case SavedSubtitleSession::Outcome::failed:
        return QStringLiteral("failed");
    }
    // Reached only for a value outside the four cases, giving an empty string.
    return {};
}

template <>
std::optional<SavedSubtitleSession::Outcome> fromRawValue<SavedSubtitleSession::Outcome>(const QString& text)
{
    // Exact, case-sensitive match against each case's raw value; any other text gives nullopt.
    for (SavedSubtitleSession::Outcome outcome : allCases<SavedSubtitleSession::Outcome>()) {
        if (text == rawValue(outcome))
            return outcome;
    }
    return std::nullopt;
}

template <>
const std::vector<SavedSubtitleSession::Outcome>& allCases<SavedSubtitleSession::Outcome>()
{
    // Built once on first use; this is the order in which fromRawValue tries the cases.
    static const std::vector<SavedSubtitleSession::Outcome> cases = { SavedSubtitleSession::Outcome::recording,
        SavedSubtitleSession::Outcome::finished, SavedSubtitleSession::Outcome::interrupted,
        SavedSubtitleSession::Outcome::failed };
    return cases;
}

} // namespace sonvela
