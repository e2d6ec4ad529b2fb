#pragma once

#include "core/session/SourceLanguage.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <functional>

namespace sonvela {

// The session controller's interface to an early preview: one phrase of speech recognised and translated
// into Chinese on the device before the cloud service answers.
class EarlyPreviewSession {
public:
    virtual ~EarlyPreviewSession() = default;

    // Returns once audio is accepted, or quietly when the run was cancelled while it prepared; throws
    // the preview's own error or the engine's error unchanged.
    virtual QCoro::Task<void> start(SourceLanguage language, std::function<void(QString)> onSource,
        std::function<void(QString)> onTarget, std::function<void(QString)> onFailure)
        = 0;
    // 16 kHz mono signed 16-bit little-endian PCM.
    virtual void appendAudio(const QByteArray& pcm) = 0;
    virtual void cancel() = 0;
};

} // namespace sonvela
