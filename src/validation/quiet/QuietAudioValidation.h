#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-quiet-audio <directory>": the soft-voice thresholds, the content-recovery quiet threshold
// and the upload normaliser's limits, then a display-validation model that must wake on a soft onset,
// keep quiet speech, pause on true silence and resume on soft speech, in twenty checks. Writes
// "quiet-audio-report.json" and one summary line.
class QuietAudioValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
