/*
 * Decodes an account user from a JSON object, requiring "id" and "email" as strings and ignoring
 * any other member.
 */
#include "core/account/AccountUser.h"

#include "core/account/AccountJson.h"

namespace sonvela {

std::optional<AccountUser> AccountUser::decode(const QJsonObject& object)
{
    AccountUser user;
    if (!AccountJson::readString(object, u"id", user.id) || !AccountJson::readString(object, u"email", user.email))
        return std::nullopt;
    return user;
}

} // namespace sonvela
