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

// The item is identified by exactly these two attributes: no schema is given, so libsecret adds no
// "xdg:schema" attribute.
GHashTable* itemAttributes()
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(AccountKeychain::service));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(AccountKeychain::account));
    return attributes;
}

// The Secret Service requires a label on every item.
constexpr const char* kLabel = "Sonvela";

} // namespace

std::optional<QString> AccountKeychain::load()
{
    GHashTable* attributes = itemAttributes();
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(nullptr, nullptr, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr) {
        g_error_free(error);
        if (value != nullptr)
            secret_value_unref(value);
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
    GHashTable* attributes = itemAttributes();
    GError* error = nullptr;
    // The service replaces an item with the same attributes, so this updates or creates.
    const gboolean stored = secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, kLabel,
        value, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (error != nullptr)
        g_error_free(error);
    if (!stored)
        throw AccountError::message(AccountMessages::storeWriteFailed);
}

void AccountKeychain::remove() noexcept
{
    GHashTable* attributes = itemAttributes();
    GError* error = nullptr;
    secret_service_clear_sync(nullptr, nullptr, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error != nullptr)
        g_error_free(error);
}

} // namespace sonvela
