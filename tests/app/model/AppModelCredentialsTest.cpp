/*
 * Tests of how AppModel loads stored Tencent credentials in the background when Tencent is chosen,
 * and what it does with the answer. modelLoading swaps the Options loader for a lambda that counts
 * its calls and either throws a CredentialError or returns a fixed answer. The tests then poll
 * credentialsLoading and check the count, the fields, savedCredentials and credentialLoadFailure.
 * Later tests cover needsCredentialSetup per provider, openCredentialSettings, and a model
 * destroyed while its load is still running.
 */
#include "app/model/AppModel.h"
#include "core/base/CredentialError.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace sonvela {
namespace {

// The loader's canned answer. When failure is set the loader throws its text and credentials is
// ignored.
struct Loaded {
    std::optional<TencentCredentials> credentials;
    std::optional<QString> failure;
};

// The counter is shared and atomic because the loader runs off the test thread, and it must
// outlive a model that a test resets.
std::unique_ptr<AppModel> modelLoading(test::ModelHarness& harness, Loaded answer, std::shared_ptr<std::atomic<int>> calls)
{
    AppModel::Options options = harness.options();
    // Captures answer and the counter by value, so the lambda keeps working after modelLoading
    // returns.
    options.loadStoredCredentials = [answer, calls]() -> std::optional<TencentCredentials> {
        ++*calls;
        if (answer.failure)
            throw CredentialError::message(*answer.failure);
        return answer.credentials;
    };
    return std::make_unique<AppModel>(std::move(options));
}

TEST(AppModelCredentials, ChoosingTencentLoadsTheStoredCredentialsWithoutOverwritingTypedFields)
{
    test::ModelHarness harness;
    auto calls = std::make_shared<std::atomic<int>>(0);
    const TencentCredentials stored { QStringLiteral("1250000000"), QStringLiteral("AKIDstored"), QStringLiteral("stored-key") };
    auto model = modelLoading(harness, { stored, std::nullopt }, calls);
    // Only the key is typed, so the loaded app ID and secret ID can fill empty fields while the
    // typed key must survive.
    model->setSecretKey(QStringLiteral("typed-key"));
    model->setProvider(RealtimeProviderID::tencent);
    // The load is already reported as running when setProvider returns.
    EXPECT_TRUE(model->credentialsLoading());
    // A second choice while the load runs starts no second load.
    model->setProvider(RealtimeProviderID::tencent);
    ASSERT_TRUE(test::runUntil([&] { return !model->credentialsLoading(); }));
    // One call proves that the repeated choice joined the running load.
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(model->savedCredentials(), stored);
    EXPECT_EQ(model->appID(), stored.appID);
    EXPECT_EQ(model->secretID(), stored.secretID);
    EXPECT_EQ(model->secretKey(), QStringLiteral("typed-key"));
    EXPECT_FALSE(model->credentialLoadFailure());
}

// Neither an empty answer nor a thrown CredentialError sets savedCredentials or touches the
// fields. Only the throwing case exposes its message through credentialLoadFailure.
TEST(AppModelCredentials, NothingStoredAndFailuresLeaveTheFieldsAlone)
{
    struct Case {
        const char* name;
        Loaded answer;
        std::optional<QString> failure;
    };
    const Case cases[] = {
        { "nothing stored", { std::nullopt, std::nullopt }, std::nullopt },
        { "broker failure", { std::nullopt, QStringLiteral("凭证代理未安装或签名无效") }, QStringLiteral("凭证代理未安装或签名无效") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ModelHarness harness;
        auto calls = std::make_shared<std::atomic<int>>(0);
        auto model = modelLoading(harness, c.answer, calls);
        model->setAppID(QStringLiteral("typed"));
        model->setProvider(RealtimeProviderID::tencent);
        ASSERT_TRUE(test::runUntil([&] { return !model->credentialsLoading(); }));
        EXPECT_EQ(model->credentialLoadFailure(), c.failure);
        EXPECT_FALSE(model->savedCredentials());
        EXPECT_EQ(model->appID(), QStringLiteral("typed"));
        EXPECT_TRUE(model->secretID().isEmpty());
        // Choosing Tencent again loads again.
        model->setProvider(RealtimeProviderID::tencent);
        ASSERT_TRUE(test::runUntil([&] { return !model->credentialsLoading(); }));
        // Neither outcome marks the credentials as loaded, so the second choice calls the loader
        // again and the count reaches 2.
        EXPECT_EQ(calls->load(), 2);
    }
}

// The model is reset before the event loop runs, so the load finishes with no model to receive it.
// The count of 1 shows the load had begun, and the test passes only if delivering its result does
// not touch the freed model.
TEST(AppModelCredentials, AResultArrivingAfterTheModelIsGoneIsDropped)
{
    test::ModelHarness harness;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto model = modelLoading(harness, { TencentCredentials { "1", "2", "3" }, std::nullopt }, calls);
    model->setProvider(RealtimeProviderID::tencent);
    model.reset();
    test::runFor(100);
    EXPECT_EQ(calls->load(), 1);
}

// Steps one model through each provider and flag, checking needsCredentialSetup after every single
// change.
TEST(AppModelCredentials, NeedsCredentialSetupPerProvider)
{
    test::ModelHarness harness;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto model = modelLoading(harness, { std::nullopt, std::nullopt }, calls);
    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_FALSE(model->needsCredentialSetup()); // a load runs
    ASSERT_TRUE(test::runUntil([&] { return !model->credentialsLoading(); }));
    model->setAppID(QStringLiteral("1250000000"));
    // The app ID and key are set, but a secret ID of only whitespace still counts as missing.
    model->setSecretID(QStringLiteral(" \n "));
    model->setSecretKey(QStringLiteral("key"));
    EXPECT_TRUE(model->needsCredentialSetup());
    model->setSecretID(QStringLiteral("AKID"));
    EXPECT_FALSE(model->needsCredentialSetup());
    // An empty key brings the need back even though the secret ID is now filled.
    model->setSecretKey(QString());
    EXPECT_TRUE(model->needsCredentialSetup());
    model->setRunning(true);
    EXPECT_FALSE(model->needsCredentialSetup());
    model->setRunning(false);
    model->setBusy(true);
    EXPECT_FALSE(model->needsCredentialSetup());
    model->setBusy(false);

    model->setProvider(RealtimeProviderID::alibaba);
    // Qwen has no stored record in this harness, so setup is needed until its own credential busy
    // flag suppresses it.
    EXPECT_TRUE(model->needsCredentialSetup());
    model->setQwenCredentialBusy(true);
    EXPECT_FALSE(model->needsCredentialSetup());
    model->setQwenCredentialBusy(false);

    model->setProvider(RealtimeProviderID::sonvela);
    model->setAccountRestoring(true);
    EXPECT_FALSE(model->needsCredentialSetup());
    model->setAccountRestoring(false);
    EXPECT_TRUE(model->needsCredentialSetup()); // not signed in
}

// For Tencent, each call opens the advanced settings on the account category and raises the
// request counter. For the relay, the call opens the login view or, when the service was
// unreachable, starts a restore, and the counter stays unchanged.
TEST(AppModelCredentials, OpenCredentialSettingsShowsWhereTheyAreEntered)
{
    test::ModelHarness harness;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto model = modelLoading(harness, { std::nullopt, std::nullopt }, calls);
    model->setProvider(RealtimeProviderID::tencent);
    model->openCredentialSettings();
    EXPECT_TRUE(model->showingAdvancedSettings());
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::account);
    EXPECT_TRUE(model->showingSettings());
    EXPECT_EQ(model->credentialNavigationRequest(), 1);
    model->openCredentialSettings();
    EXPECT_EQ(model->credentialNavigationRequest(), 2);
    EXPECT_FALSE(model->showingLogin());

    // The relay: the login view, unless the service was unreachable and no restore runs.
    model->setProvider(RealtimeProviderID::sonvela);
    model->setAccountRestoring(false);
    model->setAccountConnectionUnavailable(false);
    model->openCredentialSettings();
    EXPECT_TRUE(model->showingLogin());
    model->setShowingLogin(false);
    model->setAccountConnectionUnavailable(true);
    model->openCredentialSettings();
    // Being unreachable turns the call into a new restore, so the login sheet stays hidden.
    EXPECT_FALSE(model->showingLogin());
    EXPECT_TRUE(model->accountRestoring());
    EXPECT_EQ(model->credentialNavigationRequest(), 2);
}

} // namespace
} // namespace sonvela

namespace sonvela {

// The loader sleeps 300 ms and the model is reset after only 50 ms. The finished flag must already
// be true when reset returns, so destroying the model blocks until the loader's thread has ended.
TEST(AppModelCredentials, AModelGoingAwayDuringALoadWaitsForItsThread)
{
    test::ModelHarness harness;
    auto finished = std::make_shared<std::atomic<bool>>(false);
    AppModel::Options options = harness.options();
    options.loadStoredCredentials = [finished]() -> std::optional<TencentCredentials> {
        // A broker that takes a while (a keyring asking to be unlocked).
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *finished = true;
        return std::nullopt;
    };
    auto model = std::make_unique<AppModel>(std::move(options));
    model->setProvider(RealtimeProviderID::tencent);
    test::runFor(50);
    model.reset();
    // No thread of the model is left running once it is gone.
    EXPECT_TRUE(finished->load());
}

} // namespace sonvela
