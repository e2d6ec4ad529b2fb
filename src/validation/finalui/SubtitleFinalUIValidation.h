#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

class ValidationOutputDirectory;

// "--validate-final-subtitle-ui <directory>": the finished subtitle interface end to end, offline. The
// driver feeds one translated sentence through a display-validation model's real event path (its text
// shows at once, the light-effect receipt fires once and only for the current connection) and runs the
// live capture sequence on that model; then the checks of the ring's motion for every pair of states, its
// closing speed, failure colour and reduced motion, the glass bubble's size motion, the wrapping of mixed
// text, the health self-test, the native reference board, the fully transparent glass and the offline
// motion video. Writes "final-ui-report.json" (228 checks) and one summary line.
class SubtitleFinalUIValidation {
public:
    static ValidationMode mode();
    // The driver, then check().
    static QCoro::Task<void> run(QStringList arguments);
    // Everything after the live captures, into an existing directory.
    static QCoro::Task<void> check(ValidationOutputDirectory directory);
};

} // namespace sonvela
