#pragma once

#include <QString>
#include <optional>

namespace sonvela {

// Keeps the account's refresh token across launches. The operations are stateless and blocking and
// may run on any thread; the client runs them one at a time, in the order it issued them, off the main
// thread.
class AccountTokenStore {
public:
    virtual ~AccountTokenStore() = default;

    // The stored token, or nothing when none is stored. Throws AccountError with the read message.
    virtual std::optional<QString> load() = 0;
    // Stores the token, replacing any stored one. Throws AccountError with the write message.
    virtual void save(const QString& token) = 0;
    // Deletes the stored token; a missing item or a failed delete pass silently.
    virtual void remove() noexcept = 0;
};

} // namespace sonvela
