#pragma once

#include "core/session/AudioQueueSnapshot.h"

#include <cmath>
#include <cstdint>
#include <optional>

namespace sonvela {

// The mutable books of one provider's upload queue.
class AudioQueueMonitor {
public:
    AudioQueueMonitor() = default;

    // A chunk entered the queue; negative counts add nothing.
    void accept(int64_t bytes)
    {
        if (bytes > 0)
            m_acceptedBytes += bytes;
    }

    // A piece was handed to the socket; a negative or NaN duration is recorded as 0.
    void didSend(int64_t bytes, double callDurationMs)
    {
        if (bytes > 0)
            m_sentBytes += bytes;
        m_lastSendCallMs = (std::isnan(callDurationMs) || callDurationMs < 0) ? 0.0 : callDurationMs;
    }

    AudioQueueSnapshot snapshot() const { return { m_acceptedBytes, m_sentBytes, m_lastSendCallMs }; }

    int64_t acceptedBytes() const { return m_acceptedBytes; }
    int64_t sentBytes() const { return m_sentBytes; }
    std::optional<double> lastSendCallMs() const { return m_lastSendCallMs; }

private:
    int64_t m_acceptedBytes = 0;
    int64_t m_sentBytes = 0;
    std::optional<double> m_lastSendCallMs;
};

} // namespace sonvela
