#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-idle-recovery <directory>": one scripted run of a display-validation model through long
// idle stretches: connecting on sound, the silence stop, a wake after a long pause (through the
// session's sleep-signal source), capture failures and the no-callback watchdog, reconnects around a
// draining connection and a network backlog, a manual stop during a capture recovery and three failed
// recoveries (19 checks). Writes "idle-recovery-report.json" and one summary line.
class IdleRecoveryValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
