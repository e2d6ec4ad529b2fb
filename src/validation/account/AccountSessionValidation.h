#pragma once

#include "validation/harness/ValidationMode.h"

#include <QCoroTask>
#include <QStringList>

namespace sonvela::AccountSessionValidation {

// "--validate-account-session <directory>": seventeen checks of the real account client on the scripted
// account service (Fixture): concurrent restores share one refresh, an expiring token is renewed once
// for many callers, a late refusal of an old access token rotates nothing, a lagging in-memory token is
// repaired from the store, endless rotation by another process is capped, outages keep the sign-in, a
// real expiry clears it, and late answers after a new sign-in or a sign-out change nothing. Writes
// "account-session-report.json" and one summary line; touches neither the network nor the keyring.
ValidationMode mode();
QCoro::Task<void> run(QStringList arguments);

} // namespace sonvela::AccountSessionValidation
