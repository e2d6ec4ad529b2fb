#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-initial-silence <directory>": how a running session of a display-validation model treats
// silence before and after its first subtitle, waking on sound, and the two precedence rules, in thirteen
// checks. Writes "initial-silence-report.json" and one summary line.
class InitialSilenceValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
