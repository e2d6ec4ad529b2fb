/*
 * Tests the account keychain against a private secret-service session entered before main, reading
 * the stored items straight through libsecret to see what the keychain wrote. The fixture clears
 * the keychain before each test. storedItems returns every item with the keychain's service and
 * account attributes together with its secret, and storeRaw plants an item of arbitrary bytes
 * under those same attributes. The last test runs two AccountClients, one after the other, over
 * one shared keychain against a loopback account server, so the refresh token the first one stores
 * lets the second restore the sign-in.
 */
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/secrets/PrivateKeyring.h"

#include "platform/secrets/AccountKeychain.h"

#include <gtest/gtest.h>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Runs before main: the whole program moves into a private keyring session.
const bool kInsidePrivateKeyring = runInsidePrivateKeyring();

// Matches every item with the keychain's two attributes, whatever else they carry.
const SecretSchema* anySchema()
{
    // SECRET_SCHEMA_DONT_MATCH_NAME makes searches ignore the schema name an item was stored with.
    // The entry with a null name ends the attribute list, as libsecret requires.
    static const SecretSchema schema = {
        "any",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

// One item as read back: its secret bytes and every attribute, including any the keyring added on
// its own.
struct StoredItem {
    QByteArray secret;
    QMap<QString, QString> attributes;
};

// Every item of the keychain's service and account, as the secret service holds them.
QList<StoredItem> storedItems()
{
    GError* error = nullptr;
    // SECRET_SEARCH_ALL returns every match instead of only the first, UNLOCK opens locked
    // collections, and LOAD_SECRETS fetches the secrets along with the items. The variadic
    // attribute pairs end with nullptr.
    GList* found = secret_password_search_sync(anySchema(),
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr,
        &error, "service", AccountKeychain::service, "account", AccountKeychain::account, nullptr);
    // A failed search marks the test as failed without stopping it and returns an empty list.
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    QList<StoredItem> items;
    for (GList* entry = found; entry != nullptr; entry = entry->next) {
        SecretRetrievable* item = SECRET_RETRIEVABLE(entry->data);
        StoredItem stored;
        GHashTable* attributes = secret_retrievable_get_attributes(item);
        GHashTableIter iterator;
        gpointer key = nullptr;
        gpointer value = nullptr;
        g_hash_table_iter_init(&iterator, attributes);
        while (g_hash_table_iter_next(&iterator, &key, &value))
            stored.attributes.insert(QString::fromUtf8(static_cast<const char*>(key)), QString::fromUtf8(static_cast<const char*>(value)));
        // The attribute table is returned with a reference the caller owns, so it is released once
        // its entries are copied.
        g_hash_table_unref(attributes);
        // If no secret comes back, stored.secret stays empty and the item is still listed.
        SecretValue* secret = secret_retrievable_retrieve_secret_sync(item, nullptr, nullptr);
        if (secret != nullptr) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(secret, &length);
            stored.secret = QByteArray(bytes, static_cast<qsizetype>(length));
            secret_value_unref(secret);
        }
        items.append(stored);
    }
    // Frees the list and drops the reference held on each item in it.
    g_list_free_full(found, g_object_unref);
    return items;
}

// An item with the keychain's attributes holding arbitrary bytes.
void storeRaw(const QByteArray& bytes)
{
    SecretValue* value = secret_value_new(bytes.constData(), bytes.size(), "application/octet-stream");
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table was made without free functions, so it neither copies nor frees its keys and
    // values. The literals and the keychain's constants can therefore go in as they are.
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(AccountKeychain::service));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(AccountKeychain::account));
    GError* error = nullptr;
    // The null service makes libsecret use the default secret service, and the item goes into the
    // default collection with no schema.
    secret_service_store_sync(nullptr, nullptr, attributes, SECRET_COLLECTION_DEFAULT, "raw", value, nullptr, &error);
    g_hash_table_unref(attributes);
    secret_value_unref(value);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
    }
}

class AccountKeychainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keyring session is entered during static initialization. If that failed, every test
        // stops here.
        ASSERT_TRUE(kInsidePrivateKeyring) << "could not start a private keyring session";
        // Clearing first means each test starts with no item, whatever an earlier test left
        // behind.
        keychain.remove();
    }

    AccountKeychain keychain;
};

} // namespace

TEST_F(AccountKeychainTest, KeepsOneItemWithTheServiceAndAccountAttributes)
{
    EXPECT_EQ(keychain.load(), std::nullopt);
    keychain.remove(); // nothing to delete passes silently
    EXPECT_TRUE(storedItems().isEmpty());

    keychain.save(QStringLiteral("first-token"));
    // The second save must replace the first rather than add another item. The non-ASCII token
    // also checks that the secret is stored as UTF-8 bytes.
    keychain.save(QStringLiteral("第二-token"));
    EXPECT_EQ(keychain.load(), QStringLiteral("第二-token"));
    const QList<StoredItem> items = storedItems();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().secret, QStringLiteral("第二-token").toUtf8());
    // The keyring may record the item's type ("xdg:schema") itself; the keychain sets only these two.
    QMap<QString, QString> attributes = items.first().attributes;
    attributes.remove(QStringLiteral("xdg:schema"));
    EXPECT_EQ(attributes,
        (QMap<QString, QString> { { QStringLiteral("service"), QStringLiteral("ai.sonvela.account.refresh.v1") },
            { QStringLiteral("account"), QStringLiteral("Sonvela") } }));

    keychain.remove();
    EXPECT_EQ(keychain.load(), std::nullopt);
    EXPECT_TRUE(storedItems().isEmpty());
}

TEST_F(AccountKeychainTest, AnEmptyTokenIsReturnedUnchanged)
{
    // An empty token must load back as an empty string, not as nullopt.
    keychain.save(QString());
    EXPECT_EQ(keychain.load(), QString());
}

TEST_F(AccountKeychainTest, AnItemThatIsNotUTF8FailsTheRead)
{
    // Eight raw bytes, passed with an explicit length, are planted where the keychain reads. load
    // must then fail with its fixed read message.
    storeRaw(QByteArray("\xff\xfe\x80token", 8));
    EXPECT_EQ(describeFailure([&] { keychain.load(); }), QStringLiteral("读取登录信息失败，请重新登录"));
    // Saving replaces it.
    keychain.save(QStringLiteral("fresh"));
    EXPECT_EQ(keychain.load(), QStringLiteral("fresh"));
    // Only one item remains after the save, so it replaced the raw item instead of adding a second
    // one.
    EXPECT_EQ(storedItems().size(), 1);
}

TEST_F(AccountKeychainTest, TheClientKeepsItsSignInAcrossLaunches)
{
    LoopbackAccountServer server;
    // One keychain is shared by both clients and plays the part of storage that outlives a launch.
    auto keychainStore = std::make_shared<AccountKeychain>();
    LoopbackTransport network { server.origin(), {} };
    {
        AccountClient first(keychainStore, {}, network.transport());
        ASSERT_TRUE(finish(first.verify(QStringLiteral("kim@example.com"), server.validCode)).succeeded());
    }
    EXPECT_EQ(keychainStore->load(), QStringLiteral("refresh-1"));

    AccountClient second(keychainStore, {}, network.transport());
    // restore reads the stored token, signs in with it, and stores the new token the server
    // returns in its place.
    ASSERT_TRUE(finish(second.restore()).succeeded());
    EXPECT_EQ(second.email(), QStringLiteral("kim@example.com"));
    EXPECT_EQ(keychainStore->load(), QStringLiteral("refresh-2"));

    ASSERT_TRUE(finish(second.logout()).succeeded());
    // The token's removal is polled instead of checked once after logout.
    EXPECT_TRUE(runUntil([&] { return !keychainStore->load().has_value(); }));
}
