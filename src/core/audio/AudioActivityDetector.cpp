/*
 * Classifies each audio packet as sound or not. The only state kept between calls is how long soft
 * sound has lasted without interruption.
 */
#include "core/audio/AudioActivityDetector.h"

#include <cmath>

namespace sonvela {

namespace {

constexpr double kBytesPerSecond = 32000.0;
// Keeps 80 ms reached from several packets from falling short by a rounding error.
constexpr double kSoftWakeTolerance = 0.000000001;

} // namespace

bool AudioActivityDetector::observe(double rms, int64_t audioBytes, bool streamActive)
{
    if (!std::isfinite(rms) || audioBytes <= 0) {
        m_softDuration = 0;
        return false;
    }
    if (rms >= loudThreshold) {
        m_softDuration = 0;
        return true;
    }
    if (streamActive && rms >= keepAliveThreshold) {
        m_softDuration = 0;
        return true;
    }
    if (rms >= wakeThreshold) {
        // Converts bytes to seconds at 32000 bytes per second. For example, packets of 640 bytes
        // add 0.02 s each and reach 0.08 s on the fourth packet.
        m_softDuration += static_cast<double>(audioBytes) / kBytesPerSecond;
        return m_softDuration + kSoftWakeTolerance >= softWakeSeconds;
    }
    m_softDuration = 0;
    return false;
}

void AudioActivityDetector::reset()
{
    m_softDuration = 0;
}

} // namespace sonvela
