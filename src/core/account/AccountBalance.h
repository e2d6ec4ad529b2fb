#pragma once

#include <QJsonObject>
#include <cstdint>
#include <optional>

namespace sonvela {

// The time balance of the signed-in account; every amount in milliseconds.
struct AccountBalance {
    int64_t grantedMs = 0;
    int64_t usedMs = 0;
    int64_t remainingMs = 0;
    int64_t availableMs = 0;
    std::optional<int64_t> dailyLimitMs;
    std::optional<int64_t> dailyUsedMs;

    // From the wire record ("granted_ms", ...); nothing when a member is missing or of the wrong type.
    static std::optional<AccountBalance> decode(const QJsonObject& object);

    bool operator==(const AccountBalance&) const = default;
};

} // namespace sonvela
