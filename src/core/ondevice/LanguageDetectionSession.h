#pragma once

#include "core/ondevice/LocalLanguageCandidate.h"

#include <QByteArray>
#include <QCoroTask>
#include <exception>
#include <functional>

namespace sonvela {

// The session controller's interface to on-device spoken-language detection.
class LanguageDetectionSession {
public:
    virtual ~LanguageDetectionSession() = default;

    // Returns once audio is accepted, or quietly when the run was cancelled while it prepared; throws a
    // DetectorError or the engine's error unchanged. At most one outcome per run reaches the callbacks;
    // the failure is a DetectorError or the engine's error (see onDeviceErrorDescription).
    virtual QCoro::Task<void> start(std::function<void(LocalLanguageCandidate)> onCandidate,
        std::function<void(std::exception_ptr)> onFailure)
        = 0;
    // 16 kHz mono signed 16-bit little-endian PCM.
    virtual void appendAudio(const QByteArray& pcm) = 0;
    virtual void cancel() = 0;
};

} // namespace sonvela
