/*
 * Decodes the answer of the code exchange or a renewal: one JSON object with string access and
 * refresh tokens, a whole-number expires_in and a user object. The first missing or mistyped
 * member ends decoding with nothing, so a partly filled record is never returned.
 */
#include "core/account/AccountTokens.h"

#include "core/account/AccountJson.h"

namespace sonvela {

std::optional<AccountTokens> AccountTokens::fromAnswer(const QByteArray& body)
{
    using namespace AccountJson;
    const std::optional<QJsonObject> object = parseObject(body);
    if (!object)
        return std::nullopt;
    AccountTokens tokens;
    QJsonObject user;
    if (!readString(*object, u"access_token", tokens.accessToken)
        || !readString(*object, u"refresh_token", tokens.refreshToken)
        || !readInt64(*object, u"expires_in", tokens.expiresIn) || !readObject(*object, u"user", user))
        return std::nullopt;
    const std::optional<AccountUser> decoded = AccountUser::decode(user);
    if (!decoded)
        return std::nullopt;
    tokens.user = *decoded;
    return tokens;
}

} // namespace sonvela
