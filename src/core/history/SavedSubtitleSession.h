#pragma once

#include "core/base/RawValueEnum.h"
#include "core/history/SavedSubtitleEntryList.h"

#include <QList>
#include <QString>
#include <QUuid>
#include <cstdint>
#include <optional>

namespace sonvela {

// One translation session as the subtitle history keeps it: identity, title, times (seconds since
// 1970-01-01 UTC), the two language display names, how it ended and its lines in order of first
// arrival. A plain value: it knows nothing of files, threads or windows.
struct SavedSubtitleSession {
    enum class Outcome {
        recording,
        finished,
        interrupted,
        failed,
    };

    static constexpr int64_t currentSchemaVersion = 1;

    int64_t schemaVersion = currentSchemaVersion;
    QUuid id;
    QString title;
    double startedAt = 0;
    double updatedAt = 0;
    std::optional<double> endedAt;
    QString sourceLanguage;
    QString targetLanguage;
    Outcome outcome = Outcome::recording;
    SavedSubtitleEntryList entries;

    SavedSubtitleSession() = default;
    SavedSubtitleSession(QUuid id, QString title, double startedAt, QString sourceLanguage, QString targetLanguage);

    // Takes in one line: a blank text is refused, a late non-final version never replaces a final line,
    // an identical revision changes nothing; a revision keeps the line's place and receivedAt. True when
    // the session changed (updatedAt then moves to `at`).
    bool accept(const QString& lineID, const QString& text, bool isFinal, double at);
    // The same rule for a caller that already knows the position of the first line with this id (-1 when
    // there is none), so a long live session is not searched for every line.
    bool accept(qsizetype firstIndexOfID, const QString& lineID, const QString& text, bool isFinal, double at);
    // Closes the session with the outcome; endedAt and updatedAt become `at`.
    void finish(Outcome outcome, double at);

    // One paragraph per line ("[mm:ss] " when timed, "【未完成】" before a non-final text), joined by a
    // blank line and ended by one line break; empty for a session without lines.
    QString exportedText(bool includeTimestamps) const;
    QString textWithoutTimestamps() const { return exportedText(false); }
    // "[mm:ss]" below one hour, "[hh:mm:ss]" from one hour on, counted in whole seconds from startedAt.
    QString elapsedTimestamp(const SavedSubtitleEntry& entry) const;

    bool operator==(const SavedSubtitleSession&) const = default;
};

QString rawValue(SavedSubtitleSession::Outcome outcome);

template <>
std::optional<SavedSubtitleSession::Outcome> fromRawValue<SavedSubtitleSession::Outcome>(const QString& rawValue);
template <>
const std::vector<SavedSubtitleSession::Outcome>& allCases<SavedSubtitleSession::Outcome>();

} // namespace sonvela
