#pragma once

#include "core/account/AccountUser.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace sonvela {

// The answer of the code exchange and of a renewal.
struct AccountTokens {
    QString accessToken;
    QString refreshToken;
    // Seconds of validity of the access token, counted from receipt.
    int64_t expiresIn = 0;
    AccountUser user;

    static std::optional<AccountTokens> fromAnswer(const QByteArray& body);

    bool operator==(const AccountTokens&) const = default;
};

} // namespace sonvela
