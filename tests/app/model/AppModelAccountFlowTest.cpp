/*
 * Checks AppModel's account flow against a loopback account server: restoring a stored sign-in,
 * retrying an unavailable service, the two-step code sign-in, sign-out, balance refresh, and the
 * status texts derived from account and provider state. The fixture wires a MemoryTokenStore, a
 * SteppedClock and a LoopbackTransport into one AccountClient that the ModelHarness gives the
 * model. It also replaces the retry sleep with one that records the model's visible state and
 * returns at once. Tests drive the model's coroutines either with run(), which requires the task
 * to finish, or by calling an operation and then runUntil on a model flag.
 */
#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "core/account/AccountClient.h"
#include "core/account/AccountMessages.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "support/account/AccountTestSupport.h"
#include "support/account/LoopbackAccountServer.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>

namespace sonvela {
namespace {

using namespace test;

const QString kRefresh = QStringLiteral("/v1/auth/refresh");
const QString kMe = QStringLiteral("/v1/me");
const QString kLogout = QStringLiteral("/v1/auth/logout");
const QString kRequestCode = QStringLiteral("/v1/auth/request-code");
const QString kRetryMessage = QStringLiteral("正在连接 Quillory 服务，稍后自动重试…");

// The history owner is the lowercase hex SHA-256 of the normalised address. Tests pass the
// lowercase, trimmed form to show that other spellings select the same key.
QString ownerKey(const QByteArray& normalisedEmail)
{
    return QString::fromLatin1(QCryptographicHash::hash(normalisedEmail, QCryptographicHash::Sha256).toHex());
}

QJsonObject balanceWithAvailable(qint64 availableMs)
{
    // Grant and usage stay fixed, and only the available milliseconds vary between tests.
    return { { "granted_ms", 3600000 }, { "used_ms", 0 }, { "remaining_ms", availableMs },
        { "available_ms", availableMs } };
}

// What the model showed while the restore waited to retry.
struct RetryWait {
    // Captured at the moment each retry wait begins, so the tests see what the user saw during the
    // wait.
    double seconds;
    QString customerStatus;
    QString loginMessage;
    bool restoring;
};

class AppModelAccountFlowTest : public ::testing::Test {
protected:
    AppModelAccountFlowTest()
    {
        // 125999 ms is 2.1 minutes, which shows as 2 whole minutes in the status texts.
        server.balance = balanceWithAvailable(125999);
        harness.account = client;
        // The stepped clock of the waits: each wait is recorded and ends at once.
        harness.retrySleep = [this](double seconds, CancellationToken) -> QCoro::Task<WaitOutcome> {
            waits.push_back({ seconds, model->customerStatus(), model->loginMessage(), model->accountRestoring() });
            if (onWait)
                onWait(waits.size());
            co_return WaitOutcome::completed;
        };
        // The model is built last so it takes the account client and the sleep set up above.
        model = harness.makeModel();
    }

    void restoreAndSettle()
    {
        model->restoreAccount();
        // An ASSERT inside a helper aborts only the helper; the test goes on after it.
        ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));
    }

    // A task that has not finished fails the test here.
    void run(QCoro::Task<void> task) { ASSERT_TRUE(finish(std::move(task)).finished); }

    QStringList paths() const
    {
        QStringList result;
        for (const AccountServerRequest& request : server.requests())
            result << request.path;
        return result;
    }

    std::optional<QString> storedOwner() const
    {
        // Reads what the model persisted through the harness's preference store.
        return harness.openStore()->stringValue(AppPreferences::subtitleHistoryOwner);
    }

    LoopbackAccountServer server;
    std::shared_ptr<MemoryTokenStore> store = std::make_shared<MemoryTokenStore>();
    std::shared_ptr<SteppedClock> clock = std::make_shared<SteppedClock>();
    // Members initialise in declaration order, so the server's origin exists before the transport
    // and the client are built. The client's clock reads the shared SteppedClock.
    std::shared_ptr<LoopbackTransport> network
        = std::make_shared<LoopbackTransport>(LoopbackTransport { server.origin(), {} });
    std::shared_ptr<AccountClient> client = std::make_shared<AccountClient>(
        store, [steppedClock = clock] { return steppedClock->now; }, network->transport());
    ModelHarness harness;
    std::vector<RetryWait> waits;
    std::function<void(size_t)> onWait;
    std::unique_ptr<AppModel> model;
};

TEST_F(AppModelAccountFlowTest, WithoutAStoredSignInTheRestoreAsksNothingAndShowsTheLoginView)
{
    restoreAndSettle();

    // Without a stored token the restore sends nothing and never waits.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(waits.empty());
    EXPECT_TRUE(model->showingLogin());
    EXPECT_TRUE(model->loginMessage().isEmpty());
    EXPECT_FALSE(model->accountRestoring());
    EXPECT_FALSE(model->accountConnectionUnavailable());
    EXPECT_FALSE(model->accountReady());
    EXPECT_EQ(model->customerStatus(), QStringLiteral("请登录后开始翻译"));
    EXPECT_EQ(storedOwner(), std::nullopt);
}

TEST_F(AppModelAccountFlowTest, AStoredSignInIsRenewedThenTheProfileReadAndTheHistoryKeyedByAccount)
{
    // The mixed-case address is shown as given, while the owner key below comes from its lowercase
    // form.
    const QString first = server.signIn(QStringLiteral("Alice@Example.com"));
    store->setStored(first);

    restoreAndSettle();

    // The refresh comes before the profile read, and 590 checks that the refresh replaced the
    // stored token with a new one.
    EXPECT_EQ(paths(), QStringList({ kRefresh, kMe }));
    ASSERT_TRUE(store->stored().has_value());
    EXPECT_NE(*store->stored(), first);
    EXPECT_TRUE(server.isRefreshTokenActive(*store->stored()));
    EXPECT_EQ(model->accountEmail(), QStringLiteral("Alice@Example.com"));
    ASSERT_TRUE(model->accountBalance().has_value());
    EXPECT_EQ(model->accountBalance()->availableMs, 125999);
    const QString key = ownerKey("alice@example.com");
    EXPECT_EQ(storedOwner(), key);
    EXPECT_EQ(model->historyLibrary().owner(), key);
    EXPECT_FALSE(model->showingLogin());
    EXPECT_TRUE(model->accountReady());
    EXPECT_EQ(model->customerStatus(), QStringLiteral("可开始翻译 · 可用 2 分钟"));
}

TEST_F(AppModelAccountFlowTest, ARejectedTokenIsDeletedAfterOneRequestAndTheOwnerIsKept)
{
    // A token the server never issued is rejected on the first refresh.
    store->setStored(QStringLiteral("refresh-from-elsewhere"));
    harness.openStore()->setString(AppPreferences::subtitleHistoryOwner, ownerKey("old@example.com"));

    restoreAndSettle();

    EXPECT_EQ(paths(), QStringList({ kRefresh }));
    // The deletion may finish after the restore settles, so the test polls for it.
    EXPECT_TRUE(runUntil([&] { return !store->stored(); })) << "the rejected token is deleted";
    EXPECT_TRUE(waits.empty());
    EXPECT_EQ(model->loginMessage(), AccountMessages::sessionExpired.toString());
    EXPECT_TRUE(model->showingLogin());
    EXPECT_FALSE(model->accountConnectionUnavailable());
    EXPECT_TRUE(model->accountEmail().isEmpty());
    EXPECT_EQ(model->accountBalance(), std::nullopt);
    // A rejected token does not clear the history owner.
    EXPECT_EQ(storedOwner(), ownerKey("old@example.com"));
}

TEST_F(AppModelAccountFlowTest, AFailingServiceIsTriedEightTimesOnTheScheduleAndTheSignInKept)
{
    const QString token = server.signIn(QStringLiteral("alice@example.com"));
    store->setStored(token);
    // Eight scripted 503 answers make every attempt fail. Eight attempts have seven waits between
    // them.
    for (int attempt = 0; attempt < 8; ++attempt)
        server.script(kRefresh, AccountServerAnswer::error(503, QStringLiteral("unavailable")));

    restoreAndSettle();

    EXPECT_EQ(server.count(kRefresh), 8);
    ASSERT_EQ(waits.size(), 7u);
    // The delay doubles and is capped at 15: 1, 2, 4, 8, then 16 capped to 15 for the last three
    // waits.
    const std::vector<double> expected = { 1, 2, 4, 8, 15, 15, 15 };
    for (size_t index = 0; index < waits.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(waits[index].seconds, expected[index]);
        EXPECT_TRUE(waits[index].restoring);
        EXPECT_EQ(waits[index].customerStatus, QStringLiteral("正在连接服务，稍后自动重试…"));
        EXPECT_EQ(waits[index].loginMessage, kRetryMessage);
    }
    EXPECT_FALSE(model->accountRestoring());
    EXPECT_TRUE(model->accountConnectionUnavailable());
    EXPECT_TRUE(model->showingLogin());
    EXPECT_EQ(model->loginMessage(), AccountMessages::serviceUnavailable.toString());
    EXPECT_EQ(model->customerStatus(), QStringLiteral("服务连接暂不可用，登录信息已保留"));
    // Exhausted retries keep the token so a later restore can try again.
    EXPECT_EQ(store->stored(), token);
}

TEST_F(AppModelAccountFlowTest, AServiceThatComesBackDuringAWaitClearsTheMarkAndTheMessage)
{
    store->setStored(server.signIn(QStringLiteral("alice@example.com")));
    server.script(kRefresh, AccountServerAnswer::error(503, QStringLiteral("unavailable")));
    // Two failures give waits of 1 and 2 s; the third refresh succeeds.
    server.script(kRefresh, AccountServerAnswer::error(503, QStringLiteral("unavailable")));

    restoreAndSettle();

    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].seconds, 2);
    EXPECT_FALSE(model->accountConnectionUnavailable());
    EXPECT_TRUE(model->loginMessage().isEmpty());
    EXPECT_EQ(model->accountEmail(), QStringLiteral("alice@example.com"));
    EXPECT_TRUE(model->accountReady());
}

TEST_F(AppModelAccountFlowTest, ASecondRestoreWhileOneRunsOrWhileASignInStepIsBusyChangesNothing)
{
    store->setStored(server.signIn(QStringLiteral("alice@example.com")));
    // The held answer keeps the first refresh pending, so the second restoreAccount() call meets a
    // running restore.
    server.script(kRefresh, AccountServerAnswer::held());
    model->restoreAccount();
    ASSERT_TRUE(runUntil([&] { return server.heldCount() == 1; }));
    model->setAccountEmail(QStringLiteral("shown@example.com"));
    EXPECT_FALSE(model->accountReady()) << "not ready while restoring, even with an address shown";
    model->setLoginMessage(QStringLiteral("kept"));
    model->restoreAccount();
    EXPECT_EQ(model->loginMessage(), QStringLiteral("kept"));
    server.releaseHeld();
    ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));
    // Only one refresh shows that the second call started nothing.
    EXPECT_EQ(server.count(kRefresh), 1);

    // A busy sign-in step also blocks a restore: it does not start and leaves the message alone.
    model->setLoginBusy(true);
    model->setLoginMessage(QStringLiteral("kept"));
    model->restoreAccount();
    EXPECT_FALSE(model->accountRestoreRunning());
    EXPECT_EQ(model->loginMessage(), QStringLiteral("kept"));
}

TEST_F(AppModelAccountFlowTest, TheTwoSignInStepsReportTheirOutcomes)
{
    struct Step {
        const char* name;
        bool verify;
        QString email;
        QString code;
        QString message;
        bool codeSent;
    };
    // The invalid address is refused without a request, the valid one gets a code, and the two bad
    // codes fail verification. codeSent stays true once set, and the entered code is kept after a
    // failure.
    const QList<Step> steps = {
        { "an address the client refuses", false, QStringLiteral("nobody"), {},
            AccountMessages::enterValidEmail.toString(), false },
        { "a code mailed", false, QStringLiteral("bob@example.com"), {},
            QStringLiteral("验证码已发送，请查看邮箱；10 分钟内有效"), true },
        { "a short code", true, QStringLiteral("bob@example.com"), QStringLiteral("12"),
            AccountMessages::enterSixDigitCode.toString(), true },
        { "a wrong code", true, QStringLiteral("bob@example.com"), QStringLiteral("000000"),
            AccountMessages::invalidCode.toString(), true },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        model->setLoginEmail(step.email);
        model->setLoginCode(step.code);
        run(step.verify ? model->verifyLoginCode() : model->requestLoginCode());
        EXPECT_EQ(model->loginMessage(), step.message);
        EXPECT_EQ(model->codeSent(), step.codeSent);
        EXPECT_FALSE(model->loginBusy());
        EXPECT_EQ(model->loginCode(), step.code);
        EXPECT_TRUE(model->accountEmail().isEmpty());
    }
    // A single request-code call shows that only the second step reached the server.
    EXPECT_EQ(server.count(kRequestCode), 1);

    model->setLoginBusy(true);
    model->setLoginMessage(QString());
    run(model->requestLoginCode());
    EXPECT_TRUE(model->loginMessage().isEmpty()) << "a busy sign-in step refuses another";
    model->setLoginBusy(false);

    // A successful verify clears the code, codeSent and the message, hides the login view and
    // replaces the unrelated status with the ready text.
    model->setShowingLogin(true);
    model->setStatus(QStringLiteral("something else"));
    model->setLoginCode(server.validCode);
    run(model->verifyLoginCode());
    EXPECT_EQ(model->accountEmail(), QStringLiteral("bob@example.com"));
    EXPECT_TRUE(model->loginCode().isEmpty());
    EXPECT_FALSE(model->codeSent());
    EXPECT_TRUE(model->loginMessage().isEmpty());
    EXPECT_FALSE(model->showingLogin());
    EXPECT_EQ(model->status(), QStringLiteral("准备就绪"));
    EXPECT_EQ(storedOwner(), ownerKey("bob@example.com"));
}

TEST_F(AppModelAccountFlowTest, SignOutForgetsTheOwnerAndTheSameAddressInAnyCaseSelectsTheSameHistory)
{
    // Surrounding whitespace and mixed case normalise to the same key as the plain lowercase
    // address.
    model->setLoginEmail(QStringLiteral("  Bob@Example.COM\n"));
    model->setLoginCode(server.validCode);
    run(model->verifyLoginCode());
    const QString key = ownerKey("bob@example.com");
    ASSERT_EQ(storedOwner(), key);

    // While a session runs, logOut() sends no logout and keeps the owner.
    model->setRunning(true);
    run(model->logOut());
    EXPECT_EQ(server.count(kLogout), 0) << "a running session keeps its account";
    EXPECT_EQ(storedOwner(), key);
    model->setRunning(false);

    run(model->logOut());
    EXPECT_EQ(storedOwner(), std::nullopt);
    EXPECT_EQ(model->historyLibrary().owner(), std::nullopt);
    EXPECT_TRUE(model->accountEmail().isEmpty());
    EXPECT_EQ(model->accountBalance(), std::nullopt);
    EXPECT_TRUE(model->showingLogin());
    EXPECT_EQ(model->status(), QStringLiteral("请登录后开始翻译"));
    EXPECT_EQ(store->stored(), std::nullopt);

    // Signing in again with the same address restores the same key, and with it the same history.
    model->setLoginEmail(QStringLiteral("bob@example.com"));
    model->setLoginCode(server.validCode);
    run(model->verifyLoginCode());
    EXPECT_EQ(storedOwner(), key);
    EXPECT_EQ(model->historyLibrary().owner(), key);
}

TEST_F(AppModelAccountFlowTest, ABalanceRefreshReloadsTheProfileAndAnExpiredSessionLeavesARunningOneAlone)
{
    // Without a sign-in a refresh sends no request.
    run(model->refreshAccountBalance());
    EXPECT_TRUE(server.requests().isEmpty()) << "nothing to refresh without a sign-in";

    model->setLoginEmail(QStringLiteral("carol@example.com"));
    model->setLoginCode(server.validCode);
    run(model->verifyLoginCode());
    // −59999 ms shows 0 minutes, because −0.99 truncates toward zero.
    server.balance = balanceWithAvailable(-59999);
    run(model->refreshAccountBalance());
    ASSERT_TRUE(model->accountBalance().has_value());
    EXPECT_EQ(model->accountBalanceLabel(), QStringLiteral("可用 0 分钟"));

    // Another copy of the program renews the token: this one's stops working.
    server.rotate(client->refreshToken());
    server.revokeAccessTokens();
    model->setRunning(true);
    model->setStatus(QStringLiteral("翻译中"));
    run(model->refreshAccountBalance());
    const QString expired = AccountMessages::sessionExpired.toString();
    EXPECT_EQ(model->loginMessage(), expired);
    EXPECT_TRUE(model->accountEmail().isEmpty());
    EXPECT_FALSE(model->showingLogin());
    // During a running session the message is set and the account cleared, but the login view and
    // the status are left alone.
    EXPECT_EQ(model->status(), QStringLiteral("翻译中"));

    // Outside a session the login view comes back with the message as status.
    model->setRunning(false);
    model->setLoginEmail(QStringLiteral("carol@example.com"));
    model->setLoginCode(server.validCode);
    run(model->verifyLoginCode());
    server.rotate(client->refreshToken());
    server.revokeAccessTokens();
    run(model->refreshAccountBalance());
    EXPECT_TRUE(model->showingLogin());
    EXPECT_EQ(model->status(), expired);
}

TEST_F(AppModelAccountFlowTest, TheBalanceLabelCountsWholeMinutes)
{
    // With no balance yet, the label shows its loading text.
    EXPECT_EQ(model->accountBalanceLabel(), QStringLiteral("额度读取中"));
    // Division truncates toward zero: −59999 gives 0 while −60000 gives −1, where floor would give
    // −1 for both.
    const QList<QPair<qint64, QString>> cases = { { 125999, QStringLiteral("可用 2 分钟") },
        { 60000, QStringLiteral("可用 1 分钟") }, { -59999, QStringLiteral("可用 0 分钟") },
        { -60000, QStringLiteral("可用 -1 分钟") } };
    for (const auto& [availableMs, label] : cases) {
        AccountBalance balance;
        balance.availableMs = availableMs;
        model->setAccountBalance(balance);
        EXPECT_EQ(model->accountBalanceLabel(), label) << availableMs;
    }
}

TEST_F(AppModelAccountFlowTest, TheReadinessLineOfTheCloudProvidersFollowsTheStatusText)
{
    struct Case {
        RealtimeProviderID provider;
        QString status;
        bool loading;
        QString expected;
    };
    const QString ready = QStringLiteral("准备就绪");
    const QString configure = QStringLiteral("连接信息需要配置，请在设置中查看");
    const QString problem = QStringLiteral("翻译连接遇到问题，请在设置中查看");
    // Failure statuses are sorted into a configure line or a connection-problem line by their
    // text. The lowercase "qwen" status matches, but the same text in capitals passes through
    // unchanged, so the match is case-sensitive. Unrelated statuses pass through as they are.
    const QList<Case> cases = {
        { RealtimeProviderID::tencent, ready, false, QStringLiteral("可开始翻译；连接将在开始时验证") },
        { RealtimeProviderID::alibaba, ready, true, QStringLiteral("正在读取连接信息…") },
        { RealtimeProviderID::alibaba, ready, false, QStringLiteral("可开始翻译；连接将在开始时验证") },
        { RealtimeProviderID::tencent, QStringLiteral("翻译失败：SecretKey 无效"), false, configure },
        { RealtimeProviderID::tencent, QStringLiteral("翻译失败：网络中断"), false, problem },
        { RealtimeProviderID::alibaba, QStringLiteral("qwen 连接断开"), false, problem },
        { RealtimeProviderID::alibaba, QStringLiteral("千问凭证缺失"), false, configure },
        { RealtimeProviderID::alibaba, QStringLiteral("QWEN 连接断开"), false, QStringLiteral("QWEN 连接断开") },
        { RealtimeProviderID::tencent, QStringLiteral("已停止"), false, QStringLiteral("已停止") },
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.status.toStdString());
        model->setProvider(item.provider);
        // Changing provider starts a credential load. Waiting for it to end keeps a previous
        // case's loading state out of this result before the busy flag is set explicitly.
        ASSERT_TRUE(runUntil([&] { return !model->credentialsLoading(); }));
        model->setQwenCredentialBusy(item.loading);
        model->setStatus(item.status);
        EXPECT_EQ(model->customerStatus(), item.expected);
    }
}

} // namespace
} // namespace sonvela
