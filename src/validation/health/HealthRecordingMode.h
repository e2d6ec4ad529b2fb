#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-health-recording <directory>": the log-store checks, the health monitor self-test, then one
// short scripted session of a display-validation model whose health log writes to "app-mode" in the
// directory, read back after the stop. Writes "health-recording-report.json" and one summary line.
class HealthRecordingMode {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
