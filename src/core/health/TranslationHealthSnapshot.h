#pragma once

#include "core/health/TranslationActivityState.h"
#include "core/health/TranslationHealthReason.h"

#include <QJsonObject>

#include <cstdint>
#include <optional>

namespace sonvela {

// The health monitor's verdict at one moment, with the evidence behind it. Ages are seconds before the
// moment asked about; an age is absent when its event never happened (or lies after that moment).
struct TranslationHealthSnapshot {
    TranslationActivityState state = TranslationActivityState::idle;
    TranslationHealthReason reason = TranslationHealthReason::modeOverride;
    bool detectorAvailable = false;
    bool requiresServerProgress = true;
    std::optional<double> connectionAgeSeconds;
    std::optional<double> lastResultAgeSeconds;
    std::optional<double> noResultAgeSeconds;
    std::optional<double> lastUploadAgeSeconds;
    std::optional<double> lastRelayHeartbeatAgeSeconds;
    std::optional<double> lastRelayAdvanceAgeSeconds;
    std::optional<double> lastSpeechAgeSeconds;
    std::optional<double> lastObservationAgeSeconds;
    double pendingAudioMs = 0;
    int64_t sentBytes = 0;
    int64_t forwardedAudioMs = 0;
    int64_t translatedUpdates = 0;
    int64_t observationCount = 0;
    double observedAudioSeconds = 0;
    double observedSpeechSeconds = 0;
    int64_t windowObservationCount = 0;
    double windowAudioSeconds = 0;
    double windowSpeechSeconds = 0;

    // The health-log form: snake-case keys ("detector_available", "pending_audio_ms", ...), state and
    // reason as their raw strings, absent ages left out (never null). Absent when a number is not finite,
    // which JSON cannot hold.
    std::optional<QJsonObject> toJson() const;

    // Reads the health-log form back. Absent when a required key is missing or has the wrong type, or
    // when state or reason names no case; the optional ages may be missing.
    static std::optional<TranslationHealthSnapshot> fromJson(const QJsonObject& object);

    bool operator==(const TranslationHealthSnapshot&) const = default;
};

} // namespace sonvela
