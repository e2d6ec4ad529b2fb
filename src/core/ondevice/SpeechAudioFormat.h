#pragma once

namespace sonvela {

// The input format an on-device speech analyzer asks for.
struct SpeechAudioFormat {
    double sampleRate = 0;
    int channelCount = 0;
    bool isSigned16BitInteger = false;

    // The capture format: 16 kHz, one channel, signed 16-bit integer samples.
    bool isCaptureFormat() const { return sampleRate == 16000.0 && channelCount == 1 && isSigned16BitInteger; }

    bool operator==(const SpeechAudioFormat&) const = default;
};

} // namespace sonvela
