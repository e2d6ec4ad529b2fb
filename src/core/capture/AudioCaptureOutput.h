#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <mutex>
#include <optional>

namespace sonvela {

// The format a captured buffer declares.
struct AudioBufferFormat {
    double sampleRate = 0;
    int channelCount = 0;
    bool isFloat32 = false; // 32-bit float samples, interleaved when there are two channels

    friend bool operator==(const AudioBufferFormat&, const AudioBufferFormat&) = default;
};

// One buffer from the sound server, borrowed for the duration of the call.
struct AudioCaptureBuffer {
    std::optional<AudioBufferFormat> format; // absent when the buffer carries no format
    const float* samples = nullptr;
    qsizetype frameCount = 0;
    bool isValid = true;
};

// The receiving end of a capture: turns buffers into packets for `onAudio` and reports diagnostics and
// failures. Buffers are handled on the capture thread, one at a time; the callbacks are called on that
// thread too, under a lock that clearCallbacks() also takes, so no callback runs once it has returned.
// A callback must not call back into this object.
class AudioCaptureOutput {
public:
    using AudioHandler = std::function<void(const QByteArray& data, double rmsLevel, double uptime)>;
    using DiagnosticHandler = std::function<void(const QString& message)>;
    using FailureHandler = std::function<void()>;

    void setCallbacks(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure);
    void clearCallbacks();

    // Describes the first buffer (once per object), checks the format (one report per object), converts
    // and delivers. `arrivalUptime` is the system uptime at which the buffer arrived. False when the
    // buffer's format cannot be used: the recording is dead, however silent it would look.
    bool handleBuffer(const AudioCaptureBuffer& buffer, double arrivalUptime);
    // The capture stopped with an error: a diagnostic naming it, then the failure callback.
    void handleInterruption(const QString& errorDescription);
    // Reading a buffer from the sound server failed: a line on the diagnostic output; nothing is delivered.
    void handleConversionFailure(const QString& errorDescription);

    bool formatProblemReported() const;
    bool firstAudioBufferReported() const;

private:
    mutable std::mutex m_mutex;
    AudioHandler m_onAudio;
    DiagnosticHandler m_onDiagnostic;
    FailureHandler m_onFailure;
    bool m_formatProblemReported = false;
    bool m_firstAudioBufferReported = false;
};

} // namespace sonvela
