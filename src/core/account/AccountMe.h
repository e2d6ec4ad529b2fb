#pragma once

#include "core/account/AccountBalance.h"
#include "core/account/AccountUser.h"

#include <QByteArray>
#include <optional>

namespace sonvela {

// The answer of the profile query.
struct AccountMe {
    AccountUser user;
    AccountBalance balance;

    static std::optional<AccountMe> fromAnswer(const QByteArray& body);

    bool operator==(const AccountMe&) const = default;
};

} // namespace sonvela
