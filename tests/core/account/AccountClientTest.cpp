/*
 * Exercises the account client against a local HTTP server that records every request and can be
 * scripted per path with errors, raw bodies, answers held until released, or silence. The harness
 * owns the client, an in-memory token store that counts loads, saves and removes, a settable clock
 * and the network; the fixture takes references to the client and store from it, so the members
 * must stay declared in this order. Tests drive coroutine operations with finish, collect and
 * runUntil, and check when tokens are renewed, how one refresh is shared among callers,
 * cancellation, the order of sign-out steps, and what is kept or deleted after each kind of
 * failure.
 */
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"

#include "core/account/AccountProtocol.h"

#include <QTcpServer>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

// Request paths used to count and inspect what the server received.
const QString kRefresh = QStringLiteral("/v1/auth/refresh");
const QString kMe = QStringLiteral("/v1/me");
const QString kVerify = QStringLiteral("/v1/auth/verify-code");
const QString kLogout = QStringLiteral("/v1/auth/logout");
const QString kRequestCode = QStringLiteral("/v1/auth/request-code");

class AccountClientTest : public ::testing::Test {
protected:
    LoopbackAccountServer server;
    // Built from the server's origin, so the server must be declared and constructed first.
    AccountHarness harness { server.origin() };
    AccountClient& client = *harness.client;
    MemoryTokenStore& store = *harness.store;

    // Signs in through the code exchange; the profile is loaded.
    void signIn(const QString& email = QStringLiteral("alice@example.com"))
    {
        // validCode is the code the server accepts; on failure the message shows the error
        // description, or "cancelled" when there is no error.
        const OperationResult result = finish(client.verify(email, server.validCode));
        ASSERT_TRUE(result.succeeded()) << (result.error ? result.error->description().toStdString() : "cancelled");
    }

    // A held answer with a given status and error code.
    static AccountServerAnswer heldError(int status, const QString& code)
    {
        AccountServerAnswer answer = AccountServerAnswer::error(status, code);
        // A held answer stays unsent until releaseHeld, which lets a test act while the request is
        // still in flight.
        answer.hold = true;
        return answer;
    }

    bool waitForRequests(const QString& path, int count)
    {
        // Runs the event loop until the server has seen at least count requests on path, and
        // returns whether that happened.
        return runUntil([&] { return server.count(path) >= count; });
    }
};

TEST_F(AccountClientTest, ANewClientIsSignedOutAndTouchesNothing)
{
    EXPECT_EQ(client.baseURL(), AccountClient::publicOrigin());
    EXPECT_EQ(client.baseURL().scheme(), QStringLiteral("https"));
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_EQ(client.email(), QString());
    EXPECT_EQ(client.balance(), std::nullopt);
    EXPECT_EQ(client.accessExpiry(), AccountClient::distantPast());
    EXPECT_EQ(client.sessionRevision(), 0);
    EXPECT_FALSE(client.hasPendingRefresh());
    // Letting the loop run shows that constructing the client starts no store load and no request
    // in the background.
    runFor(20);
    EXPECT_EQ(store.loads(), 0);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AccountClientTest, RestoreWithNothingStoredEndsSignedOutWithoutAnExchange)
{
    // Both an absent token and an empty one count as nothing stored: restore succeeds and sends no
    // refresh, yet the store is read each time, giving two loads.
    for (const std::optional<QString>& stored : { std::optional<QString>(), std::optional<QString>(QString())}) {
        store.setStored(stored);
        const OperationResult result = finish(client.restore());
        EXPECT_TRUE(result.succeeded());
        EXPECT_FALSE(client.isSignedIn());
    }
    EXPECT_EQ(store.loads(), 2);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AccountClientTest, SignInWithACodeStoresTheTokensAndLoadsTheProfile)
{
    // The address is trimmed and lowercased before it is sent.
    ASSERT_TRUE(finish(client.requestCode(QStringLiteral("  Alice@Example.COM\n"))).succeeded());
    ASSERT_EQ(server.count(kRequestCode), 1);
    EXPECT_EQ(server.requests(kRequestCode).first().json().value(u"email").toString(), QStringLiteral("alice@example.com"));
    EXPECT_FALSE(client.isSignedIn());

    // The test clock moves only when advanced, so the expiry must be exactly the 900 s lifetime
    // after this moment.
    const QDateTime signInTime = harness.clock->now;
    ASSERT_TRUE(finish(client.verify(QStringLiteral(" ALICE@example.com "), QStringLiteral("123456"))).succeeded());
    const QJsonObject verifyBody = server.requests(kVerify).first().json();
    EXPECT_EQ(verifyBody.value(u"email").toString(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(verifyBody.value(u"code").toString(), QStringLiteral("123456"));
    EXPECT_TRUE(client.isSignedIn());
    EXPECT_EQ(client.email(), QStringLiteral("alice@example.com"));
    EXPECT_EQ(client.accessToken(), QStringLiteral("access-1"));
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-1"));
    EXPECT_EQ(client.accessExpiry(), signInTime.addSecs(900));
    // The first sign-in moves the revision from 0 to 1.
    EXPECT_EQ(client.sessionRevision(), 1);
    ASSERT_TRUE(client.balance());
    EXPECT_EQ(client.balance()->availableMs, 3000000);
    EXPECT_EQ(store.stored(), QStringLiteral("refresh-1"));
    ASSERT_EQ(server.count(kMe), 1);
    // The profile query carries the bearer access token, with no body and no Content-Type header.
    EXPECT_EQ(server.requests(kMe).first().header("Authorization"), QByteArray("Bearer access-1"));
    EXPECT_TRUE(server.requests(kMe).first().body.isEmpty());
    EXPECT_EQ(server.requests(kMe).first().header("Content-Type"), std::nullopt);

    // Every exchange was addressed to the public origin and bounded by the time-out.
    for (const AccountRequest& request : harness.sent()) {
        // Each request as the client built it differs from the public origin only in its path and
        // carries a 12 s time-out.
        EXPECT_EQ(request.url.adjusted(QUrl::RemovePath), AccountClient::publicOrigin());
        EXPECT_EQ(request.timeoutSeconds, 12.0);
    }
}

TEST_F(AccountClientTest, BadInputIsRefusedBeforeAnythingIsSent)
{
    signIn();
    // Taken after sign-in, so the refused cases below must add no request and change neither the
    // revision nor the stored token.
    const int requests = static_cast<int>(server.requests().size());
    const int64_t revision = client.sessionRevision();
    struct Case {
        std::function<QCoro::Task<void>()> operation;
        QString message;
    };
    // Addresses without an at sign and codes that are not exactly six digits are refused; unlike
    // the address, the code is not trimmed, so a leading space fails.
    const Case cases[] = {
        { [&] { return client.requestCode(QStringLiteral("alice example.com")); }, QStringLiteral("请输入有效的邮箱地址") },
        { [&] { return client.requestCode(QStringLiteral("alice.example.com")); }, QStringLiteral("请输入有效的邮箱地址") },
        { [&] { return client.verify(QStringLiteral("a@b.c"), QStringLiteral("12345")); }, QStringLiteral("请输入 6 位验证码") },
        { [&] { return client.verify(QStringLiteral("a@b.c"), QStringLiteral("1234567")); }, QStringLiteral("请输入 6 位验证码") },
        { [&] { return client.verify(QStringLiteral("a@b.c"), QStringLiteral("12345x")); }, QStringLiteral("请输入 6 位验证码") },
        { [&] { return client.verify(QStringLiteral("a@b.c"), QStringLiteral(" 123456")); }, QStringLiteral("请输入 6 位验证码") },
    };
    for (const Case& entry : cases) {
        const OperationResult result = finish(entry.operation());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->description(), entry.message);
    }
    EXPECT_EQ(server.requests().size(), requests);
    EXPECT_EQ(client.sessionRevision(), revision);
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-1"));

    // Full-width digits pass and are sent as typed.
    server.validCode = QStringLiteral("１２３４５６");
    ASSERT_TRUE(finish(client.verify(QStringLiteral("a@b.c"), QStringLiteral("１２３４５６"))).succeeded());
    EXPECT_EQ(server.requests(kVerify).last().json().value(u"code").toString(), QStringLiteral("１２３４５６"));
}

TEST_F(AccountClientTest, AWrongCodeLeavesTheSignInButCancelsItsPendingRefresh)
{
    signIn();
    // Advancing by the full 900 s expires the access token, so validAccessToken starts a refresh,
    // which the server holds.
    harness.clock->advance(900);
    server.script(kRefresh, AccountServerAnswer::held());
    auto pending = collect(client.validAccessToken());
    ASSERT_TRUE(waitForRequests(kRefresh, 1));

    // The wrong code fails without touching the current sign-in, yet the refresh still in flight
    // ends as cancelled.
    const OperationResult wrong = finish(client.verify(QStringLiteral("alice@example.com"), QStringLiteral("000000")));
    ASSERT_TRUE(wrong.error);
    EXPECT_EQ(wrong.error->description(), QStringLiteral("验证码错误或已过期"));
    EXPECT_TRUE(runUntil([&] { return pending->finished; }));
    EXPECT_TRUE(pending->cancelled);
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-1"));
    EXPECT_EQ(client.email(), QStringLiteral("alice@example.com"));
    EXPECT_FALSE(client.hasPendingRefresh());
    // Releasing the held answer afterwards must not change the tokens checked above.
    server.releaseHeld();
}

TEST_F(AccountClientTest, RestoreRenewsTheStoredSignInAndLoadsTheProfile)
{
    // server.signIn returns a refresh token for that account; restore exchanges it and saves the
    // rotated one.
    store.setStored(server.signIn(QStringLiteral("bob@example.com")));
    ASSERT_TRUE(finish(client.restore()).succeeded());
    ASSERT_EQ(server.count(kRefresh), 1);
    EXPECT_EQ(server.requests(kRefresh).first().json().value(u"refresh_token").toString(), QStringLiteral("refresh-1"));
    EXPECT_EQ(client.email(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-2"));
    EXPECT_EQ(store.stored(), QStringLiteral("refresh-2"));
    EXPECT_TRUE(client.balance());
}

TEST_F(AccountClientTest, ConcurrentCallersShareOneRefresh)
{
    store.setStored(server.signIn(QStringLiteral("bob@example.com")));
    QList<std::shared_ptr<OperationResult>> restores;
    // Four simultaneous restores cause one store load and one refresh, and all four succeed.
    for (int index = 0; index < 4; ++index)
        restores.append(collect(client.restore()));
    ASSERT_TRUE(waitAll(restores));
    for (const auto& result : restores)
        EXPECT_TRUE(result->succeeded());
    EXPECT_EQ(server.count(kRefresh), 1);
    EXPECT_EQ(store.loads(), 1);
    EXPECT_EQ(store.stored(), client.refreshToken());
    EXPECT_TRUE(client.isSignedIn());

    // Eight callers within 45 s of the expiry: one renewal, and the profile afterwards is the same.
    const std::optional<AccountBalance> balanceBefore = client.balance();
    // After 855 s the token has 45 s left, inside the renewal window: eight callers share one
    // refresh, making two in all with the restore's.
    harness.clock->advance(900 - 45);
    QList<std::shared_ptr<OperationResult>> tokens;
    for (int index = 0; index < 8; ++index)
        tokens.append(collect(client.validAccessToken()));
    ASSERT_TRUE(waitAll(tokens));
    EXPECT_EQ(server.count(kRefresh), 2);
    for (const auto& result : tokens) {
        EXPECT_TRUE(result->succeeded());
        EXPECT_EQ(result->value, client.accessToken());
    }
    ASSERT_TRUE(finish(client.updateMe()).succeeded());
    EXPECT_EQ(client.email(), QStringLiteral("bob@example.com"));
    EXPECT_EQ(client.balance(), balanceBefore);
}

TEST_F(AccountClientTest, TheAccessTokenIsRenewedOnlyWithin45SecondsOfItsExpiry)
{
    signIn();
    // At 854 s, 46 s remain and the held token is returned; one more second leaves 45 s and
    // triggers a renewal, so 45 s itself renews.
    harness.clock->advance(900 - 46);
    OperationResult result = finishValue(client.validAccessToken());
    EXPECT_EQ(result.value, QStringLiteral("access-1"));
    EXPECT_EQ(server.count(kRefresh), 0);

    harness.clock->advance(1);
    result = finishValue(client.validAccessToken());
    EXPECT_EQ(result.value, QStringLiteral("access-2"));
    EXPECT_EQ(server.count(kRefresh), 1);
}

TEST_F(AccountClientTest, ACancelledWaiterDoesNotCancelTheSharedRefresh)
{
    store.setStored(server.signIn(QStringLiteral("bob@example.com")));
    server.script(kRefresh, AccountServerAnswer::held());
    auto restore = collect(client.restore());
    ASSERT_TRUE(waitForRequests(kRefresh, 1));
    // Cancelling the waiter's own token does not finish it while the shared refresh is pending,
    // nor cancel that refresh; once released, the waiter reports cancelled and the restore
    // succeeds.
    CancellationToken waiterToken;
    auto waiter = collect(client.updateMe(waiterToken));
    waiterToken.cancel();
    runFor(50);
    EXPECT_FALSE(waiter->finished); // still waiting for the shared refresh
    server.releaseHeld();
    ASSERT_TRUE(waitAll({ restore, waiter }));
    EXPECT_TRUE(restore->succeeded());
    EXPECT_TRUE(waiter->cancelled);
    EXPECT_EQ(server.count(kRefresh), 1);
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-2"));
}

TEST_F(AccountClientTest, ARejectedProfileQueryRenewsOnceAndRetries)
{
    signIn();
    // Three profile queries: the one from sign-in, the refused one, and a retry with the renewed
    // token after a single refresh.
    server.revokeAccessTokens();
    ASSERT_TRUE(finish(client.updateMe()).succeeded());
    EXPECT_EQ(server.count(kRefresh), 1);
    EXPECT_EQ(server.count(kMe), 3);
    EXPECT_EQ(server.requests(kMe).last().header("Authorization"), QByteArray("Bearer access-2"));
    EXPECT_EQ(store.removes(), 0);
    EXPECT_EQ(store.stored(), QStringLiteral("refresh-2"));

    // The second refusal is the failure.
    server.script(kMe, AccountServerAnswer::error(401, QStringLiteral("unauthorized")));
    server.script(kMe, AccountServerAnswer::error(401, QStringLiteral("unauthorized")));
    const OperationResult twice = finish(client.updateMe());
    ASSERT_TRUE(twice.error);
    EXPECT_EQ(twice.error->kind(), AccountError::Kind::sessionExpired);
    EXPECT_TRUE(client.isSignedIn());
}

TEST_F(AccountClientTest, ARefusalOfAnAlreadyRenewedTokenCausesNoSecondRefresh)
{
    signIn();
    // The query held here was sent with access-1; by the time its refusal arrives another call has
    // renewed the token, so the client retries with access-2 without a second refresh.
    server.script(kMe, heldError(401, QStringLiteral("unauthorized")));
    auto query = collect(client.updateMe());
    ASSERT_TRUE(waitForRequests(kMe, 2));
    harness.clock->advance(900);
    ASSERT_TRUE(finishValue(client.validAccessToken()).succeeded());
    EXPECT_EQ(client.accessToken(), QStringLiteral("access-2"));
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return query->finished; }));
    EXPECT_TRUE(query->succeeded());
    EXPECT_EQ(server.count(kRefresh), 1);
    EXPECT_EQ(server.requests(kMe).last().header("Authorization"), QByteArray("Bearer access-2"));
}

TEST_F(AccountClientTest, ATokenRenewedByAnotherCopyIsAdopted)
{
    signIn();
    // rotate has spent refresh-1 on the server and stored refresh-2, as another copy would: the
    // client's refresh-1 is refused, it rereads the store, exchanges refresh-2, and receives
    // refresh-3 without deleting anything.
    store.setStored(server.rotate(QStringLiteral("refresh-1")));
    harness.clock->advance(900);
    ASSERT_TRUE(finishValue(client.validAccessToken()).succeeded());
    const QList<AccountServerRequest> refreshes = server.requests(kRefresh);
    ASSERT_EQ(refreshes.size(), 2);
    EXPECT_EQ(refreshes[0].json().value(u"refresh_token").toString(), QStringLiteral("refresh-1"));
    EXPECT_EQ(refreshes[1].json().value(u"refresh_token").toString(), QStringLiteral("refresh-2"));
    EXPECT_EQ(client.refreshToken(), QStringLiteral("refresh-3"));
    EXPECT_EQ(store.stored(), QStringLiteral("refresh-3"));
    EXPECT_EQ(store.removes(), 0);
}

TEST_F(AccountClientTest, AStoredTokenThatKeepsChangingStopsAfterTwoExchanges)
{
    signIn();
    // The stored token already differs, so the first refusal leads to a second exchange; while
    // that refusal is held the store changes again, and the client stops after two exchanges with
    // a service error, adopts other-2 and neither deletes nor signs out.
    store.setStored(QStringLiteral("other-1"));
    AccountServerAnswer secondRefusal = heldError(401, QStringLiteral("unauthorized"));
    server.script(kRefresh, AccountServerAnswer::error(401, QStringLiteral("unauthorized")));
    server.script(kRefresh, secondRefusal);
    harness.clock->advance(900);
    auto renewal = collect(client.validAccessToken());
    ASSERT_TRUE(waitForRequests(kRefresh, 2));
    store.setStored(QStringLiteral("other-2"));
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return renewal->finished; }));
    ASSERT_TRUE(renewal->error);
    EXPECT_EQ(renewal->error->kind(), AccountError::Kind::serviceUnavailable);
    EXPECT_EQ(server.count(kRefresh), 2);
    EXPECT_EQ(client.refreshToken(), QStringLiteral("other-2"));
    EXPECT_EQ(store.stored(), QStringLiteral("other-2"));
    EXPECT_EQ(store.removes(), 0);
    EXPECT_TRUE(client.isSignedIn());
}

TEST_F(AccountClientTest, ATrulyExpiredTokenIsDeletedAndSignsOut)
{
    // A token the server does not know is refused even though the store still holds it, so it is
    // deleted and the client signs out; the removal completes later, hence runUntil.
    store.setStored(QStringLiteral("long-gone"));
    const OperationResult result = finish(client.restore());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind(), AccountError::Kind::sessionExpired);
    EXPECT_EQ(server.count(kRefresh), 1);
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_TRUE(runUntil([&] { return store.removes() == 1; }));
    EXPECT_EQ(store.stored(), std::nullopt);
    EXPECT_EQ(client.sessionRevision(), 1);
}

TEST_F(AccountClientTest, TransientFailuresKeepTheStoredSignIn)
{
    const QString stored = server.signIn(QStringLiteral("carol@example.com"));
    store.setStored(stored);

    // No connection: a port nobody listens on.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QUrl live = harness.network->loopbackOrigin;
    harness.network->loopbackOrigin = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort()));
    closed.close();
    OperationResult result = finish(client.restore());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind(), AccountError::Kind::connectionUnavailable);
    EXPECT_TRUE(client.isSignedIn());
    EXPECT_EQ(client.refreshToken(), stored);
    EXPECT_EQ(client.accessToken(), QString());
    harness.network->loopbackOrigin = live;

    // A series of server errors.
    for (int attempt = 0; attempt < 3; ++attempt)
        server.script(kRefresh, AccountServerAnswer::raw(503, "{\"error\":{\"code\":\"unauthorized\"}}"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        result = finish(client.restore());
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->kind(), AccountError::Kind::serviceUnavailable);
    }
    EXPECT_EQ(store.stored(), stored);
    EXPECT_EQ(store.removes(), 0);

    // Once the service answers again the same account is signed in.
    ASSERT_TRUE(finish(client.restore()).succeeded());
    EXPECT_EQ(client.email(), QStringLiteral("carol@example.com"));
    // Only one load over all five restores: after the first, the client keeps the refresh token in
    // memory and does not read the store again.
    EXPECT_EQ(store.loads(), 1);
}

TEST_F(AccountClientTest, StoreFailuresChangeNothing)
{
    store.setStored(server.signIn(QStringLiteral("dave@example.com")));
    // A failed load is reported, leaves the client signed out and sends nothing.
    store.setFailLoad(true);
    OperationResult result = finish(client.restore());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("读取登录信息失败，请重新登录"));
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_TRUE(server.requests().isEmpty());
    store.setFailLoad(false);

    ASSERT_TRUE(finish(client.restore()).succeeded());
    const QString access = client.accessToken();
    const QString refresh = client.refreshToken();
    const QDateTime expiry = client.accessExpiry();
    // When saving the renewed token fails, the renewal is reported as failed and the client keeps
    // its previous tokens and expiry, matching the store.
    store.setFailSave(true);
    harness.clock->advance(900);
    result = finishValue(client.validAccessToken());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("保存登录信息失败"));
    EXPECT_EQ(client.accessToken(), access);
    EXPECT_EQ(client.refreshToken(), refresh);
    EXPECT_EQ(client.accessExpiry(), expiry);
    EXPECT_EQ(store.stored(), refresh);
}

TEST_F(AccountClientTest, ALateRefreshOfAnEarlierSignInIsDropped)
{
    store.setStored(server.signIn(QStringLiteral("old@example.com")));
    // The old account's refresh is held while a new sign-in completes; the old restore and its
    // waiter end cancelled rather than with an error.
    server.script(kRefresh, AccountServerAnswer::held());
    auto restore = collect(client.restore());
    ASSERT_TRUE(waitForRequests(kRefresh, 1));
    auto waiter = collect(client.validAccessToken());

    signIn(QStringLiteral("new@example.com"));
    const QString newRefresh = client.refreshToken();
    server.releaseHeld();
    ASSERT_TRUE(waitAll({ restore, waiter }));
    EXPECT_TRUE(restore->cancelled);
    EXPECT_TRUE(waiter->cancelled);
    EXPECT_FALSE(restore->error);
    // Extra loop time gives the late answer every chance to overwrite the new sign-in; it must
    // not.
    runFor(100);
    EXPECT_EQ(client.email(), QStringLiteral("new@example.com"));
    EXPECT_EQ(client.refreshToken(), newRefresh);
    EXPECT_EQ(store.stored(), newRefresh);
}

TEST_F(AccountClientTest, AProfileAnswerAfterSignOutDoesNotBringTheAccountBack)
{
    signIn();
    // The profile query is held across sign-out; its late answer must not restore the address or
    // balance, and the query ends cancelled.
    server.script(kMe, AccountServerAnswer::held());
    auto query = collect(client.updateMe());
    ASSERT_TRUE(waitForRequests(kMe, 2));
    ASSERT_TRUE(finish(client.logout()).succeeded());
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return query->finished; }));
    EXPECT_TRUE(query->cancelled);
    EXPECT_EQ(client.email(), QString());
    EXPECT_EQ(client.balance(), std::nullopt);
}

TEST_F(AccountClientTest, SignOutClearsLocallyFirstAndRevokesWithTheHeldAccessToken)
{
    // Without a sign-in: cleared, nothing sent.
    ASSERT_TRUE(finish(client.logout()).succeeded());
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(client.sessionRevision(), 1);

    signIn();
    server.script(kLogout, AccountServerAnswer::held());
    auto logout = collect(client.logout());
    ASSERT_TRUE(waitForRequests(kLogout, 1));
    // While the revocation is in flight the local state is already cleared.
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_EQ(client.accessToken(), QString());
    EXPECT_EQ(client.accessExpiry(), AccountClient::distantPast());
    const AccountServerRequest revoke = server.requests(kLogout).first();
    // The revocation uses the access token held before clearing and names the refresh token in its
    // body.
    EXPECT_EQ(revoke.header("Authorization"), QByteArray("Bearer access-1"));
    EXPECT_EQ(revoke.json().value(u"refresh_token").toString(), QStringLiteral("refresh-1"));
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return logout->finished; }));
    EXPECT_TRUE(logout->succeeded());
    EXPECT_FALSE(server.isRefreshTokenActive(QStringLiteral("refresh-1")));
    EXPECT_TRUE(runUntil([&] { return !store.stored().has_value(); }));

    // The revocation's failure is not reported.
    signIn();
    // A server error on revocation still counts as a successful sign-out.
    server.script(kLogout, AccountServerAnswer::raw(503, ""));
    EXPECT_TRUE(finish(client.logout()).succeeded());
    EXPECT_FALSE(client.isSignedIn());

    // A renewal that fails before the revocation: signed out, nothing sent.
    signIn();
    // The access token has expired, so sign-out needs a renewal first; when that fails with 500,
    // the client is signed out locally and no revocation is sent.
    harness.clock->advance(900);
    server.script(kRefresh, AccountServerAnswer::raw(500, ""));
    const int revocations = server.count(kLogout);
    EXPECT_TRUE(finish(client.logout()).succeeded());
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_EQ(server.count(kLogout), revocations);
}

TEST_F(AccountClientTest, OperationsThatNeedASignInRefuseWithoutOne)
{
    // Without a sign-in both operations fail with the same message and send no request.
    OperationResult result = finishValue(client.validAccessToken());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("请先登录"));
    result = finish(client.updateMe());
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("请先登录"));
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AccountClientTest, UndecodableAnswersAreRefusedAndStoreNothing)
{
    // A 200 answer that is not JSON is refused as incompatible and saves nothing.
    server.script(kVerify, AccountServerAnswer::raw(200, "not json"));
    OperationResult result = finish(client.verify(QStringLiteral("a@b.c"), QStringLiteral("123456")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("服务响应格式不兼容，请更新 Quillory"));
    EXPECT_FALSE(client.isSignedIn());
    EXPECT_EQ(store.saves(), 0);

    // Valid JSON whose field has the wrong type is refused the same way.
    server.script(kRequestCode, AccountServerAnswer::raw(200, "{\"sent\":\"yes\"}"));
    result = finish(client.requestCode(QStringLiteral("a@b.c")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("服务响应格式不兼容，请更新 Quillory"));

    // A sign-in whose profile cannot be loaded is still stored and kept.
    server.script(kMe, AccountServerAnswer::raw(200, "{\"user\":{\"id\":\"x\",\"email\":\"a@b.c\"}}"));
    result = finish(client.verify(QStringLiteral("a@b.c"), QStringLiteral("123456")));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->description(), QStringLiteral("服务响应格式不兼容，请更新 Quillory"));
    EXPECT_TRUE(client.isSignedIn());
    EXPECT_EQ(client.balance(), std::nullopt);
    EXPECT_EQ(store.stored(), client.refreshToken());
}

TEST_F(AccountClientTest, ACancelledCallerGetsCancellationNotAnError)
{
    signIn();
    // Silence never answers; only the caller's token ends the query, and it ends cancelled, not
    // with an error, keeping the sign-in.
    server.script(kMe, AccountServerAnswer::silence());
    CancellationToken token;
    auto query = collect(client.updateMe(token));
    ASSERT_TRUE(waitForRequests(kMe, 2));
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return query->finished; }));
    EXPECT_TRUE(query->cancelled);
    EXPECT_FALSE(query->error);
    EXPECT_TRUE(client.isSignedIn());
}

TEST_F(AccountClientTest, AClientDestroyedDuringARefreshReleasesItsWaiters)
{
    store.setStored(server.signIn(QStringLiteral("erin@example.com")));
    server.script(kRefresh, AccountServerAnswer::held());
    auto restore = collect(client.restore());
    ASSERT_TRUE(waitForRequests(kRefresh, 1));
    // Destroying the client while its refresh is held releases the waiting restore as cancelled.
    harness.client.reset();
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return restore->finished; }));
    EXPECT_TRUE(restore->cancelled);

    // A refresh that never got to start.
    AccountHarness other(server.origin());
    other.store->setStored(QStringLiteral("refresh-x"));
    // The client is destroyed right after restore starts, before any refresh is sent; the restore
    // still finishes, cancelled.
    auto early = collect(other.client->restore());
    other.client.reset();
    ASSERT_TRUE(runUntil([&] { return early->finished; }));
    EXPECT_TRUE(early->cancelled);
}

TEST_F(AccountClientTest, SignOutDeletesTheStoredTokenBeforeTheRevocationIsSent)
{
    signIn();
    ASSERT_TRUE(store.stored().has_value());
    // Although removal is delayed 400 ms, the store is already empty when the revocation arrives,
    // so sign-out waits for the removal before sending.
    store.setRemoveDelayMs(400);
    server.script(kLogout, AccountServerAnswer::held());
    auto logout = collect(client.logout());
    ASSERT_TRUE(waitForRequests(kLogout, 1));
    // The revocation arrived: the token it revokes is no longer stored.
    EXPECT_FALSE(store.stored().has_value());
    EXPECT_EQ(store.removes(), 1);
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return logout->finished; }));
    EXPECT_TRUE(logout->succeeded());
}

} // namespace
