#pragma once

#include "core/capture/AudioSource.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>

namespace sonvela {

// The capture as the session controller sees it: the real capture or a scripted one.
// Call selectSource, then start, and at the end stop, all on the main thread. The callbacks arrive on the
// capture's own thread; receivers hop to the main thread themselves.
class AudioCaptureSession {
public:
    // A packet of 16 kHz mono signed 16-bit little-endian PCM, its RMS level (0 to 1) and the system
    // uptime in seconds at which it arrived.
    using AudioHandler = std::function<void(const QByteArray& data, double rmsLevel, double uptime)>;
    // One line for the status log.
    using DiagnosticHandler = std::function<void(const QString& message)>;
    // The capture can no longer deliver audio.
    using FailureHandler = std::function<void()>;

    virtual ~AudioCaptureSession() = default;

    // Prepares capturing `source`; returns its display name for the status log. May throw.
    virtual QCoro::Task<QString> selectSource(AudioSource source) = 0;
    // Starts delivering packets to the callbacks (replacing earlier ones). May throw.
    virtual QCoro::Task<void> start(AudioHandler onAudio, DiagnosticHandler onDiagnostic, FailureHandler onFailure) = 0;
    // Clears the callbacks and ends the capture. Never throws.
    virtual QCoro::Task<void> stop() = 0;
};

} // namespace sonvela
