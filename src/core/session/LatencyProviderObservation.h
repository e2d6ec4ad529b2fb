/*
 * Plain value record of one provider result's timing: provider media times, result flags, uptimes
 * and capture and send measurements. Optional members keep an absent value apart from zero; the
 * rest default to zero or false.
 */
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// The latency record of one provider result (only the Tencent client produces it).
struct LatencyProviderObservation {
    QString id;
    int64_t providerStartMs = 0;
    int64_t providerEndMs = 0;
    bool isFinal = false;
    bool hasSource = false;
    bool hasTarget = false;
    double receivedUptime = 0;
    std::optional<double> captureUptime;
    std::optional<double> sendUptime;
    std::optional<int64_t> capturePacketBytes;
    std::optional<double> capturePacketDurationMs;
    std::optional<double> audioBufferMs;
    std::optional<double> meanCaptureToSendMs;
    int64_t measuredCapturePackets = 0;
    std::optional<double> webSocketSendCallMs;
    std::optional<double> webSocketRTTMs;

    // Member-wise equality, in which two empty optionals compare equal.
    bool operator==(const LatencyProviderObservation&) const = default;
};

} // namespace sonvela
