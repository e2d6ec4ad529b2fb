#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela {

// "--validate-account-startup <directory>": the application model's restore of a saved sign-in at start,
// on display-validation models over the real account client with an in-memory token store and a scripted
// transport: a connection that is late at start, a lasting outage, a manual reconnect, a token the service
// rejects and a new user with nothing stored. Fourteen checks; writes "account-startup-report.json" and
// one summary line; touches neither the network nor the keyring.
class AccountStartupValidation {
public:
    static ValidationMode mode();
    static QCoro::Task<void> run(QStringList arguments);
};

} // namespace sonvela
