#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-content-recovery <directory>": how a session recovers when the relay refuses audio in its
// content check. Seventeen scenarios on private content-recovery gates, then two scripted runs of
// display-validation models and the stop checks (44 checks in all). Writes
// "content-recovery-report.json" and one summary line; nothing reaches a network or a keychain.
class ContentRecoveryValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
