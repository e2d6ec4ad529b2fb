#pragma once

#include "core/ondevice/SpeechAnalyzerInput.h"

#include <QCoroTask>
#include <memory>

namespace sonvela {

// One on-device analysis feeding its transcriber modules from one input stream. Failures are thrown as
// the engine's own errors.
class SpeechAnalyzer {
public:
    virtual ~SpeechAnalyzer() = default;

    // Starts analysing the stream's buffers; throws when the analyzer cannot run.
    virtual QCoro::Task<void> start(std::shared_ptr<SpeechAnalyzerInput> input) = 0;
    // Delivers every module's last final results, then ends their result streams; may throw.
    virtual QCoro::Task<void> finalizeAndFinishThroughEndOfInput() = 0;
    // Stops at once; the modules' result streams end.
    virtual QCoro::Task<void> cancelAndFinishNow() = 0;
};

} // namespace sonvela
