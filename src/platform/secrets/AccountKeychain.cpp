#include "platform/secrets/AccountKeychain.h"

#include "core/account/AccountError.h"
#include "core/account/AccountMessages.h"

#include <QByteArray>
#include <QStringDecoder>

// GLib uses "signals" as a member name; Qt defines it as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace sonvela {

namespace {

// Items are matched by the two attributes alone (no schema-name attribute is stored or matched).
const SecretSchema* schema()
{
    static const SecretSchema value = {
        AccountKeychain::service,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

// The Secret Service requires a label on every item.
constexpr const char* kLabel = "Sonvela";

} // namespace

std::optional<QString> AccountKeychain::load()
{
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service", service,
        "account", account, nullptr);
    if (error != nullptr) {
        g_error_free(error);
        throw AccountError::message(AccountMessages::storeReadFailed);
    }
    if (value == nullptr)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    const QByteArray data(bytes, static_cast<qsizetype>(length));
    secret_value_unref(value);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(data);
    if (decoder.hasError())
        throw AccountError::message(AccountMessages::storeReadFailed);
    return text;
}

void AccountKeychain::save(const QString& token)
{
    const QByteArray data = token.toUtf8();
    SecretValue* value = secret_value_new(data.constData(), data.size(), "text/plain");
    GError* error = nullptr;
    // The service replaces an item with the same attributes, so this updates or creates.
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, kLabel, value,
        nullptr, &error, "service", service, "account", account, nullptr);
    secret_value_unref(value);
    if (error != nullptr)
        g_error_free(error);
    if (!stored)
        throw AccountError::message(AccountMessages::storeWriteFailed);
}

void AccountKeychain::remove() noexcept
{
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, "service", service, "account", account, nullptr);
    if (error != nullptr)
        g_error_free(error);
}

} // namespace sonvela
