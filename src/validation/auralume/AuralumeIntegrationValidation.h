#pragma once

#include "validation/harness/ValidationOutputDirectory.h"

#include <QCoroTask>

namespace sonvela {

// The first stage of the light-effect validation: a display-validation application model with a scripted
// provider is taken through its real session paths (no connection yet, connection, subtitle, repeated
// subtitle, reply of an old connection, silence pause, content recovery, failure, stop), and after each the
// light-effect mode and receipt the model publishes are checked. Ten checks, then
// "integration-report.json". Opens no window and touches no network; prints nothing.
class AuralumeIntegrationValidation {
public:
    static constexpr const char* reportFileName = "integration-report.json";

    // Throws CredentialError with the sentence of the first failing check; then no report is written.
    static QCoro::Task<void> run(ValidationOutputDirectory output);
};

} // namespace sonvela
