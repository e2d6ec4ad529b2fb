/*
 * Implements the health monitor. Event methods record timestamps, counters and a ten-second window
 * of trusted voice observations, and snapshot() turns that record into a verdict at a moment the
 * caller supplies. beginConnection clears the previous connection's record, and connected moves
 * the mode to waiting. A changed caption drops all pending speech evidence, so a stall needs fresh
 * speech after it. assess walks an ordered chain of rules where the first match wins, so mode,
 * recent captions, upload and relay problems mask the speech-based rules.
 */
#include "core/health/TranslationHealthMonitor.h"

#include "core/base/TextMeasures.h"

#include <cmath>

namespace sonvela {

namespace {

// Seconds from `time` to `at`; absent when there is no time or it lies after `at`.
std::optional<double> age(std::optional<double> time, double at)
{
    // A future timestamp gives no age: time 12 asked at 10 is absent, not -2.
    if (time && at >= *time)
        return at - *time;
    return std::nullopt;
}

// True when `time` is absent, later than `at`, or more than `limit` seconds before it.
bool notRecent(std::optional<double> time, double at, double limit)
{
    // Example: time 7, at 10, limit 2.5 gives a gap of 3, which exceeds the limit, so it is not
    // recent.
    return !time || *time > at || at - *time > limit;
}

} // namespace

void TranslationHealthMonitor::reset()
{
    *this = TranslationHealthMonitor();
}

void TranslationHealthMonitor::setDetectorAvailable(bool available)
{
    m_detectorAvailable = available;
    // voice() rejects everything while the detector is unavailable, so held evidence would only go
    // stale; assess then stops at detectorUnavailable before its speech rules.
    if (!available) {
        m_speech.clear();
        m_lastVoiceAt.reset();
        m_firstUntranslatedSpeechAt.reset();
    }
}

void TranslationHealthMonitor::setMode(TranslationActivityState mode)
{
    m_mode = mode;
}

void TranslationHealthMonitor::beginConnection(double at, bool requiresServerProgress)
{
    m_mode = TranslationActivityState::connecting;
    m_connectedAt = at;
    m_requiresServerProgress = requiresServerProgress;
    m_lastResultAt.reset();
    m_firstUntranslatedSpeechAt.reset();
    m_lastSentAt.reset();
    m_lastServerAt.reset();
    m_lastForwardAt.reset();
    m_lastVoiceAt.reset();
    m_lastObservationAt.reset();
    // Zeroed so audioSent's growth check compares against this connection's byte count; otherwise
    // a fresh count below the old one would be ignored.
    m_sentBytes = 0;
    m_forwardedMs = 0;
    m_observationCount = 0;
    m_observedAudioSeconds = 0;
    m_observedSpeechSeconds = 0;
    m_translatedUpdates = 0;
    m_speech.clear();
    m_captionTexts.clear();
}

void TranslationHealthMonitor::connected(double at)
{
    // Re-stamped because voice() rejects observations ending before it, and the relay heartbeat
    // rule falls back to it until a first progress report.
    m_connectedAt = at;
    m_mode = TranslationActivityState::waiting;
}

void TranslationHealthMonitor::audioSent(int64_t cumulativeBytes, double at)
{
    // A repeated count does not refresh m_lastSentAt: 4000 after 4000 leaves the upload age
    // growing.
    if (cumulativeBytes <= m_sentBytes)
        return;
    m_sentBytes = cumulativeBytes;
    m_lastSentAt = at;
}

void TranslationHealthMonitor::serverProgress(int64_t forwardedMilliseconds, double at)
{
    if (forwardedMilliseconds < 0 || forwardedMilliseconds < m_forwardedMs)
        return;
    m_lastServerAt = at;
    // An equal value only refreshes the heartbeat; the advance time moves only on growth.
    if (forwardedMilliseconds > m_forwardedMs)
        m_lastForwardAt = at;
    m_forwardedMs = forwardedMilliseconds;
}

void TranslationHealthMonitor::voice(const LocalVoiceObservation& observation)
{
    // The last condition keeps m_speech ordered by endedAt, which the pruning and the window sum
    // rely on.
    const bool trusted = m_detectorAvailable && observation.duration > 0
        && observation.duration <= maximumObservationSeconds && std::isfinite(observation.endedAt)
        && std::isfinite(observation.speechDuration) && observation.speechDuration >= 0
        && observation.duration >= observation.speechDuration && observation.endedAt >= m_connectedAt
        && (m_speech.empty() || observation.endedAt > m_speech.back().endedAt);
    if (!trusted)
        return;

    m_speech.push_back(observation);
    m_lastObservationAt = observation.endedAt;
    ++m_observationCount;
    m_observedAudioSeconds += observation.duration;
    m_observedSpeechSeconds += observation.speechDuration;

    if (observation.speechDuration > 0) {
        m_lastVoiceAt = observation.endedAt;
        // The stall timeout counts from where the speech began: an observation ending at 20.0
        // lasting 0.5 gives 19.5.
        if (!m_firstUntranslatedSpeechAt)
            m_firstUntranslatedSpeechAt = observation.endedAt - observation.duration;
    }

    const double oldest = observation.endedAt - speechWindowSeconds;
    // Example: an observation ending at 30 drops held ones that ended before 20.
    std::erase_if(m_speech, [oldest](const LocalVoiceObservation& held) { return held.endedAt < oldest; });
}

void TranslationHealthMonitor::caption(const QString& id, const QString& text, double at)
{
    const QString trimmedText = TextMeasures::trimmed(text);
    if (trimmedText.isEmpty())
        return;
    const auto known = m_captionTexts.constFind(id);
    if (known != m_captionTexts.constEnd() && *known == trimmedText)
        return;
    // The map is emptied wholesale at 512 ids, so afterwards a repeated text for an old id counts
    // as a new update.
    if (m_captionTexts.size() >= maximumCaptionIDs)
        m_captionTexts.clear();

    m_captionTexts.insert(id, trimmedText);
    m_lastResultAt = at;
    ++m_translatedUpdates;

    // A new caption means earlier speech was translated, so referenceTime falls back to
    // m_lastResultAt and speech must be gathered anew.
    m_firstUntranslatedSpeechAt.reset();
    m_lastVoiceAt.reset();
    m_speech.clear();
}

TranslationHealthSnapshot TranslationHealthMonitor::snapshot(double at, double pendingAudioMs) const
{
    const std::optional<double> reference = referenceTime();
    // Only speech after the reference and within ten seconds counts: reference 95 at 100 gives
    // bound 95; no reference at 100 gives 90.
    const double bound = reference ? std::max(*reference, at - speechWindowSeconds) : at - speechWindowSeconds;

    int64_t windowCount = 0;
    double windowAudio = 0;
    double windowSpeech = 0;
    for (const LocalVoiceObservation& observation : m_speech) {
        if (observation.endedAt > bound) {
            ++windowCount;
            windowAudio += observation.duration;
            windowSpeech += observation.speechDuration;
        }
    }

    const Assessment assessment = assess(at, pendingAudioMs, windowSpeech);

    TranslationHealthSnapshot result;
    result.state = assessment.state;
    result.reason = assessment.reason;
    result.detectorAvailable = m_detectorAvailable;
    result.requiresServerProgress = m_requiresServerProgress;
    // A connection time of 0 counts as never connected; a moment before the connection gives age
    // 0.
    if (m_connectedAt > 0)
        result.connectionAgeSeconds = at - m_connectedAt > 0 ? at - m_connectedAt : 0.0;
    result.lastResultAgeSeconds = age(m_lastResultAt, at);
    result.noResultAgeSeconds = age(reference, at);
    result.lastUploadAgeSeconds = age(m_lastSentAt, at);
    result.lastRelayHeartbeatAgeSeconds = age(m_lastServerAt, at);
    result.lastRelayAdvanceAgeSeconds = age(m_lastForwardAt, at);
    result.lastSpeechAgeSeconds = age(m_lastVoiceAt, at);
    result.lastObservationAgeSeconds = age(m_lastObservationAt, at);
    result.pendingAudioMs = pendingAudioMs;
    result.sentBytes = m_sentBytes;
    result.forwardedAudioMs = m_forwardedMs;
    result.translatedUpdates = m_translatedUpdates;
    result.observationCount = m_observationCount;
    result.observedAudioSeconds = m_observedAudioSeconds;
    result.observedSpeechSeconds = m_observedSpeechSeconds;
    result.windowObservationCount = windowCount;
    result.windowAudioSeconds = windowAudio;
    result.windowSpeechSeconds = windowSpeech;
    return result;
}

TranslationActivityState TranslationHealthMonitor::state(double at, double pendingAudioMs) const
{
    return snapshot(at, pendingAudioMs).state;
}

std::optional<double> TranslationHealthMonitor::referenceTime() const
{
    return m_lastResultAt ? m_lastResultAt : m_firstUntranslatedSpeechAt;
}

TranslationHealthMonitor::Assessment TranslationHealthMonitor::assess(double at, double pendingAudioMs,
    double speechSeconds) const
{
    using State = TranslationActivityState;
    using Reason = TranslationHealthReason;

    // Modes other than waiting and receiving, such as paused or failed, pass through unchanged.
    if (m_mode != State::waiting && m_mode != State::receiving)
        return { m_mode, Reason::modeOverride };
    if (m_lastResultAt && at >= *m_lastResultAt && at - *m_lastResultAt < recentResultSeconds)
        return { State::receiving, Reason::recentTranslation };
    if (notRecent(m_lastSentAt, at, uploadRecencySeconds))
        return { State::waiting, Reason::uploadNotRecent };
    if (pendingAudioMs >= uploadBacklogMs)
        return { State::connecting, Reason::uploadBacklog };
    if (m_requiresServerProgress) {
        // Example: connected at 100 with no report, asked at 106.5: the gap of 6.5 exceeds 6, so
        // connecting.
        const double heartbeat = m_lastServerAt ? *m_lastServerAt : m_connectedAt;
        if (at - heartbeat > relayHeartbeatSeconds)
            return { State::connecting, Reason::relayHeartbeatMissing };
    }
    if (!m_detectorAvailable)
        return { State::waiting, Reason::detectorUnavailable };
    if (m_requiresServerProgress && notRecent(m_lastForwardAt, at, relayAdvanceSeconds))
        return { State::waiting, Reason::relayNotAdvancing };

    const std::optional<double> reference = referenceTime();
    if (!reference)
        return { State::waiting, Reason::noSpeechReference };
    // Example: reference 50 asked at 58 gives 8, below 10, so not yet a stall.
    if (at - *reference < noResultSeconds)
        return { State::waiting, Reason::timeoutNotReached };
    if (notRecent(m_lastVoiceAt, at, speechRecencySeconds))
        return { State::waiting, Reason::speechNotRecent };
    // Example: 3.2 seconds of window speech meets the 3-second minimum, so stalled.
    if (speechSeconds >= minimumSpeechSeconds)
        return { State::stalled, Reason::resultStalled };
    return { State::waiting, Reason::insufficientSpeech };
}

} // namespace sonvela
