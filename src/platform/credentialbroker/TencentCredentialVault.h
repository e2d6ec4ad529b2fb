#pragma once

#include "core/session/TencentCredentials.h"

#include <optional>
#include <stdexcept>

namespace sonvela {

// The broker's storage: Tencent credentials as items of the user's Secret Service keyring (libsecret),
// one item for the user's own credentials and a separate one for the credentials of automated tests.
// No other storage and no plaintext fallback: without a Secret Service every operation fails.
class TencentCredentialVault {
public:
    enum class Item { user, evaluation };

    class Failure : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    static std::optional<TencentCredentials> load(Item item);
    static void save(Item item, const TencentCredentials& credentials);
};

} // namespace sonvela
