/*
 * Tracks the latency of the Tencent upload. recordPacket() notes each accepted capture packet as a
 * byte range in the upload. markSent() stamps the packets a sent frame overlaps and adds to the
 * capture-to-send totals. observe() matches a parsed result's start time to an audible packet and
 * builds one latency observation. reset() clears all of this state.
 */
#include "core/providers/tencent/TencentLatencyRecorder.h"

#include "core/providers/tencent/TencentSpeechMessageParser.h"

#include <algorithm>
#include <limits>

namespace sonvela {

namespace {

// Multiplying a media time in milliseconds by this gives its byte offset in the upload.
constexpr int64_t kMediaBytesPerMs = 32;
// Media times beyond this (about 9,000 years) are held here so that the byte arithmetic cannot overflow.
constexpr int64_t kLargestMediaMs = std::numeric_limits<int64_t>::max() / (4 * kMediaBytesPerMs);

} // namespace

void TencentLatencyRecorder::reset()
{
    m_markers.clear();
    m_captureToSendSumMs = 0;
    m_measuredCapturePackets = 0;
    m_webSocketRTTMs.reset();
}

void TencentLatencyRecorder::recordPacket(int64_t acceptedBytesBefore, int64_t packetBytes, double capturedAt,
    std::optional<double> rms)
{
    // At the limit, the oldest markerTrim markers are dropped in one step.
    if (static_cast<qsizetype>(m_markers.size()) >= markerLimit)
        m_markers.erase(m_markers.begin(), m_markers.begin() + markerTrim);
    AudioPacketMarker marker;
    marker.startByte = acceptedBytesBefore;
    marker.endByte = acceptedBytesBefore + packetBytes;
    marker.capturedAt = capturedAt;
    // A packet given without a level is never audible, so observe() can never match it.
    marker.isAudible = rms && *rms >= audibleLevel;
    marker.packetBytes = packetBytes;
    m_markers.push_back(marker);
}

void TencentLatencyRecorder::markSent(int64_t sentBytesAfter, int64_t frameBytes, double sendStartUptime,
    double sendEndUptime)
{
    // The frame covers the half-open range [frameStart, frameEnd). For example, a 6,400-byte frame
    // ending at 12,800 covers [6400, 12800): it overlaps a marker at [12000, 12960) but not one
    // starting at 12,800. A packet split across frames is stamped only by the first frame that
    // carries part of it.
    const int64_t frameStart = sentBytesAfter - frameBytes;
    const int64_t frameEnd = sentBytesAfter;
    for (AudioPacketMarker& marker : m_markers) {
        if (marker.startByte >= frameEnd || frameStart >= marker.endByte || marker.sentAt)
            continue;
        marker.sentAt = sendEndUptime;
        marker.sendCallMs = (sendEndUptime - sendStartUptime) * 1000.0;
        m_captureToSendSumMs += (sendEndUptime - marker.capturedAt) * 1000.0;
        ++m_measuredCapturePackets;
    }
}

std::optional<LatencyProviderObservation> TencentLatencyRecorder::observe(const QJsonObject& message,
    double receivedUptime) const
{
    if (message.isEmpty())
        return std::nullopt;
    const std::optional<TencentSpeechMessageParser::ResultFields> fields
        = TencentSpeechMessageParser::resultFields(message);
    if (!fields || (fields->sourceText.isEmpty() && fields->targetText.isEmpty()))
        return std::nullopt;

    // Clamping keeps (start ± matchWindowMs) × 32 within int64.
    const int64_t start = std::clamp(fields->startTime, -kLargestMediaMs, kLargestMediaMs);
    // The window is centred on the start time's byte offset (1,000 ms gives byte 32,000) and
    // floored at byte 0.
    const int64_t windowStart = std::max<int64_t>(start - matchWindowMs, 0) * kMediaBytesPerMs;
    const int64_t windowEnd = (start + matchWindowMs) * kMediaBytesPerMs;
    // The earliest audible marker whose range meets the window wins.
    const auto match = std::find_if(m_markers.cbegin(), m_markers.cend(), [&](const AudioPacketMarker& marker) {
        return marker.isAudible && windowStart < marker.endByte && windowEnd >= marker.startByte;
    });

    LatencyProviderObservation observation;
    observation.id = fields->id;
    observation.providerStartMs = fields->startTime;
    observation.providerEndMs = fields->endTime;
    observation.isFinal = fields->isFinal;
    observation.hasSource = !fields->sourceText.isEmpty();
    observation.hasTarget = !fields->targetText.isEmpty();
    observation.receivedUptime = receivedUptime;
    // Without a match, the capture fields keep their defaults. The buffer time needs the packet to
    // have been sent.
    if (match != m_markers.cend()) {
        observation.captureUptime = match->capturedAt;
        observation.sendUptime = match->sentAt;
        observation.capturePacketBytes = match->packetBytes;
        observation.capturePacketDurationMs = static_cast<double>(match->packetBytes) / kMediaBytesPerMs;
        if (match->sentAt)
            observation.audioBufferMs = (*match->sentAt - match->capturedAt) * 1000.0;
        observation.webSocketSendCallMs = match->sendCallMs;
    }
    if (m_measuredCapturePackets > 0)
        observation.meanCaptureToSendMs = m_captureToSendSumMs / static_cast<double>(m_measuredCapturePackets);
    observation.measuredCapturePackets = m_measuredCapturePackets;
    observation.webSocketRTTMs = m_webSocketRTTMs;
    return observation;
}

} // namespace sonvela
