#pragma once

#include "core/async/CancellationToken.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <cstdint>
#include <optional>

namespace sonvela {

// What a session of the maker's relay needs of the signed-in account: whether it is ready, a reload of
// the profile and time balance, the balance itself, and the access token and address of the relay.
// Main thread only.
class SessionAccountFlow {
public:
    virtual ~SessionAccountFlow() = default;

    // Signed in, with a profile: a relay session may be tried.
    virtual bool accountReady() const = 0;
    // Reloads the profile and the time balance; throws AccountError (its description is shown as is).
    virtual QCoro::Task<void> updateMe(CancellationToken token) = 0;
    // Copies the reloaded account into the model and keys the history by it.
    virtual void syncAccountState() = 0;
    // Milliseconds of translation left; absent without a balance.
    virtual std::optional<int64_t> availableMs() const = 0;
    // Reloads the balance after a session; never throws.
    virtual QCoro::Task<void> refreshAccountBalance() = 0;
    // A fresh access token for the relay; throws AccountError.
    virtual QCoro::Task<QString> validAccessToken(CancellationToken token) = 0;
    // The address of the account service, which is also the relay's.
    virtual QUrl baseURL() const = 0;
};

} // namespace sonvela
