/*
 * Decodes the profile query's answer: the body must be one JSON object holding a "user" and a
 * "balance" object, each decoded by its own type, and any failure at any step yields nothing.
 */
#include "core/account/AccountMe.h"

#include "core/account/AccountJson.h"

namespace sonvela {

std::optional<AccountMe> AccountMe::fromAnswer(const QByteArray& body)
{
    using namespace AccountJson;
    const std::optional<QJsonObject> object = parseObject(body);
    if (!object)
        return std::nullopt;
    QJsonObject user;
    QJsonObject balance;
    if (!readObject(*object, u"user", user) || !readObject(*object, u"balance", balance))
        return std::nullopt;
    const std::optional<AccountUser> decodedUser = AccountUser::decode(user);
    const std::optional<AccountBalance> decodedBalance = AccountBalance::decode(balance);
    // Both members must decode; a valid user with a bad balance still gives nothing.
    if (!decodedUser || !decodedBalance)
        return std::nullopt;
    return AccountMe { *decodedUser, *decodedBalance };
}

} // namespace sonvela
