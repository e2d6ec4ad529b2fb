/*
 * Checks the keychain and the account client when no secret service can be reached. Before main,
 * the session bus address is pointed at a path where nothing listens, and DISPLAY is unset so no
 * bus can be started on demand. load and save must fail with their fixed messages and remove must
 * pass quietly. restore must report the read failure without sending any request or signing in.
 */
#include "support/account/AccountTestSupport.h"

#include "platform/secrets/AccountKeychain.h"

#include <QDir>
#include <gtest/gtest.h>

#include <cstdlib>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Runs before main: no session bus, and none may be started on demand.
const bool kWithoutSecretService = [] {
    const QByteArray address = "unix:path=" + QDir::tempPath().toUtf8() + "/sonvela-no-such-bus";
    setenv("DBUS_SESSION_BUS_ADDRESS", address.constData(), 1);
    unsetenv("DISPLAY");
    return true;
}();

} // namespace

TEST(AccountKeychainUnavailableTest, WithoutASecretServiceEveryOperationFailsPlainly)
{
    ASSERT_TRUE(kWithoutSecretService);
    AccountKeychain keychain;
    EXPECT_EQ(describeFailure([&] { keychain.load(); }), QStringLiteral("读取登录信息失败，请重新登录"));
    EXPECT_EQ(describeFailure([&] { keychain.save(QStringLiteral("token")); }), QStringLiteral("保存登录信息失败"));
    keychain.remove();

    // The client reports the read failure and keeps nothing it could lose.
    AccountClient client(std::make_shared<AccountKeychain>(), {}, [](AccountRequest, CancellationToken) -> QCoro::Task<AccountTransportResult> {
        ADD_FAILURE() << "nothing may be sent";
        co_return AccountTransportResult::failure();
    });
    const OperationResult result = finish(client.restore());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("读取登录信息失败，请重新登录"));
    EXPECT_FALSE(client.isSignedIn());
}
