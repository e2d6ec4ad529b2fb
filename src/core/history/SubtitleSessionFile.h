#pragma once

#include "core/history/SavedSubtitleSession.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QUuid>
#include <optional>

namespace sonvela {

// The session file format: one compact UTF-8 JSON object with sorted keys, times as milliseconds since
// 1970-01-01 UTC (fractions kept), "endedAt" left out while the session has no end, the forward slash
// written escaped. Stateless.
class SubtitleSessionFile {
public:
    // The file's name: the id as upper-case UUID text plus ".json".
    static QString fileName(const QUuid& id);
    // Upper-case 8-4-4-4-12 UUID text.
    static QString uuidText(const QUuid& id);
    // Parses 8-4-4-4-12 hexadecimal UUID text in either case; nothing else (no braces, no spaces).
    static std::optional<QUuid> parseUUID(QStringView text);

    // Throws SubtitleArchiveError when a time is not a finite number (JSON has no such numbers).
    static QByteArray encode(const SavedSubtitleSession& session);
    // The session the bytes hold, taken unchanged; none when the bytes break the format: not one JSON
    // object, a key other than "endedAt" missing or of the wrong type, an unknown outcome, a schema
    // version that is not a whole number, an id that is not UUID text, or a time beyond double range.
    static std::optional<SavedSubtitleSession> decode(const QByteArray& bytes);
};

} // namespace sonvela
