#pragma once

#include <QString>
#include <cstdint>

namespace sonvela {

// An update of the recognised source text alone.
struct SourceTranscriptUpdate {
    QString id;
    QString text;
    int64_t startTime = 0;
    int64_t endTime = 0;
    bool isFinal = false;
    bool hasTargetText = false;
    double receivedUptime = 0;

    bool operator==(const SourceTranscriptUpdate&) const = default;
};

} // namespace sonvela
