#pragma once

#include "core/audio/LocalVoiceObservation.h"
#include "core/health/TranslationActivityState.h"
#include "core/health/TranslationHealthSnapshot.h"

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace sonvela {

// Judges a running translation session: flowing, legitimately waiting, held up by the transport, or
// stalled although somebody is speaking. Every input carries its time and every question the time at
// which it is asked, all as system uptime in seconds; the monitor reads no clock, so its verdicts are
// reproducible from a scripted timeline.
//
// A plain value (copying it copies its history), used on the main thread.
class TranslationHealthMonitor {
public:
    // A caption younger than this (seconds) means translation is arriving.
    static constexpr double recentResultSeconds = 3.0;
    // Seconds without a caption (since the last one, or the first untranslated speech) before a stall.
    static constexpr double noResultSeconds = 10.0;
    // Seconds of speech within the window that a stall needs.
    static constexpr double minimumSpeechSeconds = 3.0;

    TranslationHealthMonitor() = default;

    // Back to the state of a new monitor.
    void reset();

    // Whether local voice detection works. Losing it forgets all speech evidence.
    void setDetectorAvailable(bool available);
    bool detectorAvailable() const { return m_detectorAvailable; }

    void setMode(TranslationActivityState mode);

    // Starts the record of a new connection (mode connecting); forgets the previous connection's
    // history except detector availability. `requiresServerProgress` is true for the relay.
    void beginConnection(double at, bool requiresServerProgress);
    // The connection is up: mode waiting.
    void connected(double at);

    // The provider's cumulative uploaded byte count; only growth counts.
    void audioSent(int64_t cumulativeBytes, double at);
    // A relay progress report: its forwarded audio in milliseconds. Negative or shrinking values are
    // ignored; an equal value is a heartbeat without advance.
    void serverProgress(int64_t forwardedMilliseconds, double at);

    // A local voice observation; observations that cannot be trusted are ignored.
    void voice(const LocalVoiceObservation& observation);

    // A translated caption. Blank texts and unchanged texts of a known id change nothing.
    void caption(const QString& id, const QString& text, double at);

    // The verdict at uptime `at` with `pendingAudioMs` of unsent audio. Changes nothing.
    TranslationHealthSnapshot snapshot(double at, double pendingAudioMs) const;
    TranslationActivityState state(double at, double pendingAudioMs) const;

private:
    struct Assessment {
        TranslationActivityState state;
        TranslationHealthReason reason;
    };

    static constexpr double speechWindowSeconds = 10.0;
    static constexpr double uploadRecencySeconds = 2.5;
    static constexpr double uploadBacklogMs = 1500.0;
    static constexpr double relayHeartbeatSeconds = 6.0;
    static constexpr double relayAdvanceSeconds = 4.0;
    static constexpr double speechRecencySeconds = 2.0;
    static constexpr double maximumObservationSeconds = 1.0;
    static constexpr int maximumCaptionIDs = 512;

    std::optional<double> referenceTime() const;
    Assessment assess(double at, double pendingAudioMs, double speechSeconds) const;

    TranslationActivityState m_mode = TranslationActivityState::idle;
    double m_connectedAt = 0;
    std::optional<double> m_lastResultAt;
    std::optional<double> m_firstUntranslatedSpeechAt;
    std::optional<double> m_lastSentAt;
    std::optional<double> m_lastServerAt;
    std::optional<double> m_lastForwardAt;
    std::optional<double> m_lastVoiceAt;
    int64_t m_sentBytes = 0;
    int64_t m_forwardedMs = 0;
    bool m_requiresServerProgress = true;
    std::vector<LocalVoiceObservation> m_speech;
    QHash<QString, QString> m_captionTexts;
    std::optional<double> m_lastObservationAt;
    int64_t m_observationCount = 0;
    double m_observedAudioSeconds = 0;
    double m_observedSpeechSeconds = 0;
    int64_t m_translatedUpdates = 0;
    bool m_detectorAvailable = false;
};

} // namespace sonvela
