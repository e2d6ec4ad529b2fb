/*
 * Decodes the account's time balance from a JSON object through the shared readers, giving up at
 * the first member that fails.
 */
#include "core/account/AccountBalance.h"

#include "core/account/AccountJson.h"

namespace sonvela {

std::optional<AccountBalance> AccountBalance::decode(const QJsonObject& object)
{
    using namespace AccountJson;
    AccountBalance balance;
    // Four totals are required; the daily amounts may be absent or null, which leaves them empty.
    if (!readInt64(object, u"granted_ms", balance.grantedMs) || !readInt64(object, u"used_ms", balance.usedMs)
        || !readInt64(object, u"remaining_ms", balance.remainingMs)
        || !readInt64(object, u"available_ms", balance.availableMs)
        || !readOptionalInt64(object, u"daily_limit_ms", balance.dailyLimitMs)
        || !readOptionalInt64(object, u"daily_used_ms", balance.dailyUsedMs))
        return std::nullopt;
    return balance;
}

} // namespace sonvela
