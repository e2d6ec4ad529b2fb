#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// One subtitle sentence as a provider delivers it. Every update of a sentence carries the same id.
// Times are media milliseconds of the session's audio; receivedUptime is system uptime in seconds.
struct TranslationSentence {
    QString id;
    QString sourceText;
    QString targetText;
    int64_t startTime = 0;
    int64_t endTime = 0;
    bool isFinal = false;
    std::optional<int64_t> speakerID;
    double receivedUptime = 0;

    bool operator==(const TranslationSentence&) const = default;
};

} // namespace sonvela
