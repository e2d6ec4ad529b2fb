#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace sonvela {

// The pacing rule of the Tencent upload: a frame leaves no earlier than its real-time position after the
// origin, and never sooner than 0.12 s after the previous send began. Times are uptime seconds; audio is
// 16 kHz mono PCM16 (32,000 bytes per second).
class AudioSendPacer {
public:
    AudioSendPacer() = delete;

    static constexpr double minimumFrameSpacing = 0.12;
    static constexpr double bytesPerSecond = 32000.0;

    // The uptime at which audio of this size that ends at primeUptime began.
    static double initialOriginUptime(double primeUptime, int64_t bufferedAudioBytes)
    {
        return primeUptime - static_cast<double>(std::max<int64_t>(bufferedAudioBytes, 0)) / bytesPerSecond;
    }

    static double deadline(double originUptime, int64_t sentAudioBytes, std::optional<double> lastSendStartedUptime)
    {
        const double due = originUptime + static_cast<double>(sentAudioBytes) / bytesPerSecond;
        if (lastSendStartedUptime)
            return std::max(due, *lastSendStartedUptime + minimumFrameSpacing);
        return due;
    }
};

} // namespace sonvela
