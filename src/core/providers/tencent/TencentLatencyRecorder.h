#pragma once

#include "core/session/LatencyProviderObservation.h"

#include <QJsonObject>
#include <cstdint>
#include <deque>
#include <optional>

namespace sonvela {

// The latency books of one Tencent connection: a marker per captured packet (its byte range in the
// accepted audio, capture time and, once sent, send time), the mean capture-to-send delay and the
// socket's round-trip time; and, for each result of the service, the observation built from the audible
// packet nearest the result's start. Main thread only.
class TencentLatencyRecorder {
public:
    // At this many markers the oldest `markerTrim` are removed before the next is appended.
    static constexpr qsizetype markerLimit = 6000;
    static constexpr qsizetype markerTrim = 1000;
    // A packet at this RMS level or above counts as audible.
    static constexpr double audibleLevel = 0.008;
    // Half the width of the window around a result's start time in which its packet is looked for.
    static constexpr int64_t matchWindowMs = 300;

    struct AudioPacketMarker {
        int64_t startByte = 0;
        int64_t endByte = 0;
        double capturedAt = 0;
        bool isAudible = false;
        int64_t packetBytes = 0;
        std::optional<double> sentAt;
        std::optional<double> sendCallMs;
    };

    void reset();

    // A captured packet that starts at acceptedBytesBefore in the connection's accepted audio.
    void recordPacket(int64_t acceptedBytesBefore, int64_t packetBytes, double capturedAt, std::optional<double> rms);
    // A frame that ends at sentBytesAfter was sent; marks the packets it carries that were not yet marked.
    void markSent(int64_t sentBytesAfter, int64_t frameBytes, double sendStartUptime, double sendEndUptime);
    void setWebSocketRTTMs(double milliseconds) { m_webSocketRTTMs = milliseconds; }

    // The observation of one service message; nothing without a result or without any text.
    std::optional<LatencyProviderObservation> observe(const QJsonObject& message, double receivedUptime) const;

    const std::deque<AudioPacketMarker>& markers() const { return m_markers; }
    int64_t measuredCapturePackets() const { return m_measuredCapturePackets; }
    std::optional<double> webSocketRTTMs() const { return m_webSocketRTTMs; }

private:
    std::deque<AudioPacketMarker> m_markers;
    double m_captureToSendSumMs = 0;
    int64_t m_measuredCapturePackets = 0;
    std::optional<double> m_webSocketRTTMs;
};

} // namespace sonvela
