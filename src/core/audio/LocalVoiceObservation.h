#pragma once

namespace sonvela {

// How much of a span of captured audio the local voice detector judged to be speech. Times are system
// uptime seconds, durations seconds.
struct LocalVoiceObservation {
    double endedAt = 0;
    double duration = 0;
    double speechDuration = 0;

    bool operator==(const LocalVoiceObservation&) const = default;
};

} // namespace sonvela
