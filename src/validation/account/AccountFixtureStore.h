#pragma once

#include "core/account/AccountTokenStore.h"

#include <QString>
#include <cstdint>
#include <mutex>
#include <optional>

namespace sonvela::AccountSessionValidation {

// The scripted account service's stand-in for the keyring item holding the refresh token. It starts with
// the token the service accepts first and counts deletions. Every access takes its lock: the account
// client reads and writes it from its store thread while the scenario reads it on the main thread.
class MemoryStore : public AccountTokenStore {
public:
    static inline const QString initialToken = QStringLiteral("sample-rotators-0");

    std::optional<QString> load() override;
    void save(const QString& token) override;
    void remove() noexcept override;

    // What is stored now; absent after a delete.
    std::optional<QString> token() const;
    // Plays another copy of the program writing its own sign-in.
    void setToken(std::optional<QString> token);
    // Deletions since creation; only grows.
    int64_t deletes() const;

private:
    mutable std::mutex m_lock;
    std::optional<QString> m_token = initialToken;
    int64_t m_deletes = 0;
};

} // namespace sonvela::AccountSessionValidation
