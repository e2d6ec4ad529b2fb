#include "core/providers/tencent/AudioArrivalBudget.h"

#include <algorithm>

namespace sonvela {

qint64 AudioArrivalBudget::charge(qint64 payloadBytes)
{
    // Client frames are masked (4 bytes); the length takes 0, 2 or 8 bytes after the first two.
    const qint64 payload = std::max<qint64>(payloadBytes, 0);
    const qint64 header = 2 + 4 + (payload <= 125 ? 0 : payload <= 0xFFFF ? 2 : 8);
    return std::max(payload + header, fullFrameWireBytes);
}

void AudioArrivalBudget::noteHeld(double uptime, qint64 heldBytes)
{
    m_counts.push_back(Count { uptime, std::max<qint64>(heldBytes, 0), m_sentBytes });
    // The last count at or before a second ago covers every moment since it until the next count; older
    // ones cover moments that no later frame's second reaches.
    while (m_counts.size() >= 2 && m_counts[1].uptime <= uptime - windowSeconds)
        m_counts.pop_front();
}

void AudioArrivalBudget::noteSent(qint64 chargeBytes)
{
    m_sentBytes += std::max<qint64>(chargeBytes, 0);
}

qint64 AudioArrivalBudget::reachableBytes(double uptime, double minimumRoundTripSeconds) const
{
    if (m_counts.empty())
        return -1;
    // The moments whose second a frame that goes now may share.
    const double since = uptime - (windowSeconds - std::clamp(minimumRoundTripSeconds, 0.0, windowSeconds));
    qint64 most = 0;
    for (auto count = m_counts.rbegin(); count != m_counts.rend(); ++count) {
        most = std::max(most, count->held + (m_sentBytes - count->sentBefore));
        if (count->uptime <= since)
            break;
    }
    return most;
}

bool AudioArrivalBudget::admits(double uptime, qint64 chargeBytes, double minimumRoundTripSeconds) const
{
    const qint64 reachable = reachableBytes(uptime, minimumRoundTripSeconds);
    return reachable < 0 || reachable + chargeBytes <= m_budgetBytes;
}

void AudioArrivalBudget::reset()
{
    m_counts.clear();
    m_sentBytes = 0;
}

} // namespace sonvela
