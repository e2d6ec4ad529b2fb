#pragma once

#include <QUrl>
#include <span>

struct ql_voice;

namespace sonvela {

// Speech probability of 32 ms blocks of one 16 kHz mono audio stream, judged on the device by the
// Silero VAD model under an ONNX Runtime library loaded at run time. Use from one thread at a time.
class LocalVoiceDetector {
public:
    static constexpr int blockSamples = 512;

    // Loads the runtime library and the model (local file URLs). Throws LocalVoiceError::unavailable.
    LocalVoiceDetector(const QUrl& runtimeURL, const QUrl& modelURL);
    ~LocalVoiceDetector();

    LocalVoiceDetector(const LocalVoiceDetector&) = delete;
    LocalVoiceDetector& operator=(const LocalVoiceDetector&) = delete;

    // Forgets the stream: the next block is judged as the start of a new one.
    void reset();

    // The speech probability, in [0, 1], of the next 512 samples of the stream (nominally in [-1, 1]).
    // Throws LocalVoiceError::invalidAudio for another count or a block that cannot be judged.
    float probability(std::span<const float> samples);

    // The runtime library and the model inside the installed bundle (and the build tree, which mirrors
    // it): lib/QuilloryVoice/libonnxruntime.so.1 and share/QuilloryVoice/silero_vad.onnx beside the
    // folder of the running executable.
    static QUrl bundledRuntimeURL();
    static QUrl bundledModelURL();

private:
    ql_voice* m_handle = nullptr;
};

} // namespace sonvela
