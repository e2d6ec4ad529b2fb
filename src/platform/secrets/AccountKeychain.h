#pragma once

#include "core/account/AccountTokenStore.h"

#include <QString>
#include <optional>

namespace sonvela {

// The account's refresh token as one item of the user's Secret Service keyring (libsecret over D-Bus),
// with the attributes service "ai.sonvela.account.refresh.v1" and account "Sonvela" and the token's
// UTF-8 bytes as its secret. There is no fallback: without a running secret service every operation
// fails (delete silently). Holds no state; blocking, safe on any thread.
class AccountKeychain : public AccountTokenStore {
public:
    static constexpr const char* service = "ai.sonvela.account.refresh.v1";
    static constexpr const char* account = "Sonvela";

    std::optional<QString> load() override;
    void save(const QString& token) override;
    void remove() noexcept override;
};

} // namespace sonvela
