/*
 * Keeps Tencent credentials as JSON secrets in the Secret Service through libsecret's blocking
 * password calls. There is one keyring entry per Item value, all under the same "service"
 * attribute and told apart by the "account" attribute. load and save share one schema and one
 * attribute pair, so load finds what save stored. Every libsecret error becomes a Failure carrying
 * the GError's message.
 */
#include "platform/credentialbroker/TencentCredentialVault.h"

#include <libsecret/secret.h>

#include <string>

namespace sonvela {

namespace {

const SecretSchema* schema()
{
    // Built once as a function-local static; the attribute list ends with an entry whose name is
    // null, which is how libsecret finds its end.
    static const SecretSchema definition = {
        "ai.sonvela.CredentialBroker",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &definition;
}

constexpr const char* kService = "ai.sonvela.tencent-credentials";

// Any Item other than user maps to the evaluation account, so the two entries never touch each
// other.
const char* account(TencentCredentialVault::Item item)
{
    return item == TencentCredentialVault::Item::user ? "Sonvela" : "Sonvela evaluation";
}

// Takes ownership of the error: frees it and returns its text, or "unknown error" when there is
// none, as when the store call returns false without setting an error.
std::string describe(GError* error)
{
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr)
        g_error_free(error);
    return text;
}

} // namespace

std::optional<TencentCredentials> TencentCredentialVault::load(Item item)
{
    GError* error = nullptr;
    // The trailing nullptr ends the attribute arguments; an error and a missing entry are kept
    // apart: an error throws, while a null secret with no error means nothing is stored.
    gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", kService, "account", account(item), nullptr);
    if (error != nullptr)
        throw Failure("密钥环读取失败：" + describe(error));
    if (secret == nullptr)
        return std::nullopt;
    // The secret is copied into json before it is freed; text that does not parse as credentials
    // throws, so a damaged entry is not mistaken for an empty keyring.
    const QByteArray json(secret);
    secret_password_free(secret);
    auto credentials = TencentCredentials::fromJson(json);
    if (!credentials)
        throw Failure("密钥环中的凭证已损坏");
    return credentials;
}

void TencentCredentialVault::save(Item item, const TencentCredentials& credentials)
{
    const QByteArray json = credentials.toJson();
    const char* label = item == Item::user ? "Sonvela Tencent Cloud credentials" : "Sonvela Tencent Cloud test credentials";
    GError* error = nullptr;
    const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label, json.constData(), nullptr,
        &error, "service", kService, "account", account(item), nullptr);
    // Fails when either an error came back or the call reported false.
    if (error != nullptr || !stored)
        throw Failure("密钥环写入失败：" + describe(error));
}

} // namespace sonvela
