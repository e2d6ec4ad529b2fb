#pragma once

#include <cstdint>
#include <optional>

namespace sonvela {

// A copy of a provider's upload-queue books. Byte counts are 16 kHz mono PCM16 (32 bytes per ms).
struct AudioQueueSnapshot {
    int64_t acceptedBytes = 0;
    int64_t sentBytes = 0;
    // Duration of the latest socket send call; absent until the first send.
    std::optional<double> lastSendCallMs;

    // Unsent audio in milliseconds, never negative.
    double pendingMs() const
    {
        const int64_t pending = acceptedBytes - sentBytes;
        return pending > 0 ? static_cast<double>(pending) * 0.03125 : 0.0;
    }
    // 2.5 s or more of audio waiting.
    bool isDelayed() const { return pendingMs() >= 2500.0; }

    bool operator==(const AudioQueueSnapshot&) const = default;
};

} // namespace sonvela
