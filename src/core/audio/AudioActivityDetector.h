#pragma once

#include <cstdint>

namespace sonvela {

// Decides packet by packet whether captured audio counts as sound. A disconnected session wakes on one
// loud packet or on 80 ms of uninterrupted soft sound; a connected (or connecting) session treats
// everything from the keep-alive level up as sound. RMS levels are on a 0…1 scale.
class AudioActivityDetector {
public:
    // Lowest RMS that counts towards a soft wake.
    static constexpr double wakeThreshold = 0.001;
    // Lowest RMS that counts as sound while a provider is connected or connecting.
    static constexpr double keepAliveThreshold = 0.0005;
    // RMS below which a 20 ms frame is quiet for the content-recovery gate.
    static constexpr double contentQuietThreshold = 0.0005;
    // Soft sound needed for a soft wake, in seconds.
    static constexpr double softWakeSeconds = 0.08;
    // RMS from which one packet is sound on its own.
    static constexpr double loudThreshold = 0.008;

    AudioActivityDetector() = default;

    // rms: the packet's level; audioBytes: its size in bytes of 16 kHz mono PCM16; streamActive: a
    // provider is connected or connecting. Returns whether the packet counts as sound.
    bool observe(double rms, int64_t audioBytes, bool streamActive);
    void reset();

    // How long soft sound has lasted without interruption, in seconds.
    double softDuration() const { return m_softDuration; }

private:
    double m_softDuration = 0;
};

} // namespace sonvela
