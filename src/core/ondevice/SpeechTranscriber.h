#pragma once

#include "core/async/CancellationToken.h"
#include "core/ondevice/SpeechRecognitionResult.h"

#include <QCoroTask>
#include <QString>
#include <exception>
#include <optional>

namespace sonvela {

// One on-device transcriber module for one locale. Its results arrive through an asynchronous stream
// that the owner of the module reads one item at a time.
class SpeechTranscriber {
public:
    // What the transcriber attaches to each result besides its text.
    enum class Attribute { audioTimeRange, transcriptionConfidence };

    // One item of the result stream.
    struct StreamItem {
        enum class Kind {
            result,
            ended, // the stream finished normally
            failed, // reading the stream failed; `error` says why
            cancelled, // the reader's token was cancelled
        };
        Kind kind = Kind::ended;
        SpeechRecognitionResult result;
        std::exception_ptr error;
    };

    virtual ~SpeechTranscriber() = default;

    virtual QString locale() const = 0;
    virtual Attribute attribute() const = 0;
    // The next item of the result stream; a cancelled token ends the wait at once with `cancelled`.
    // After `ended` or `failed` every further call returns `ended`.
    virtual QCoro::Task<StreamItem> nextResult(CancellationToken token) = 0;
};

} // namespace sonvela
