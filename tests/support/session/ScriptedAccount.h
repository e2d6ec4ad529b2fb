#pragma once

#include "app/session/SessionAccountFlow.h"
#include "core/account/AccountError.h"
#include "core/async/AsyncWait.h"

#include <memory>
#include <optional>

namespace sonvela::test {

// The account of a relay session as a test scripts it.
class ScriptedAccount final : public SessionAccountFlow {
public:
    bool ready = true;
    std::optional<int64_t> available = 3'600'000;
    std::optional<AccountError> updateFailure;
    std::shared_ptr<AsyncEvent> updateGate;
    QString token = QStringLiteral("access-token");
    QUrl base = QUrl(QStringLiteral("http://127.0.0.1:1"));

    int updateCalls = 0;
    int syncCalls = 0;
    int refreshCalls = 0;

    bool accountReady() const override { return ready; }
    QCoro::Task<void> updateMe(CancellationToken) override
    {
        ++updateCalls;
        // A local copy of the shared pointer keeps the event alive during the wait, even if the
        // test resets updateGate meanwhile.
        if (const std::shared_ptr<AsyncEvent> gate = updateGate)
            co_await gate->wait(CancellationToken(), 30.0);
        // The failure is thrown after the gate, so a held update fails only once the gate is
        // released.
        if (updateFailure)
            throw *updateFailure;
    }
    void syncAccountState() override { ++syncCalls; }
    std::optional<int64_t> availableMs() const override { return available; }
    QCoro::Task<void> refreshAccountBalance() override
    {
        ++refreshCalls;
        co_return;
    }
    QCoro::Task<QString> validAccessToken(CancellationToken) override
    {
        // A copy: co_return of a member would move the token out of it.
        const QString copy = token;
        co_return copy;
    }
    QUrl baseURL() const override { return base; }
};

} // namespace sonvela::test
