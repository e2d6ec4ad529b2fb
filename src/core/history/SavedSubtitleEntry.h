#pragma once

#include <QString>

namespace sonvela {

// One translated subtitle line of a saved session. receivedAt is seconds since 1970-01-01 UTC and keeps
// the time of the line's first arrival across revisions.
struct SavedSubtitleEntry {
    QString id;
    QString text;
    double receivedAt = 0;
    bool isFinal = false;

    bool operator==(const SavedSubtitleEntry&) const = default;
};

} // namespace sonvela
