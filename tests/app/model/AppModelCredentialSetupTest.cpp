/*
 * Tests of when AppModel asks for credential setup and where openCredentialSettings sends the
 * user. Each case builds a fresh model through ModelHarness and picks a provider. It then waits
 * for any stored-credential load to end before it sets the fields and session flags that
 * needsCredentialSetup reads. The second test calls openCredentialSettings several times and
 * checks which sheet shows and how the navigation request counter grows.
 */
#include "app/model/AppModel.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

namespace sonvela {
namespace {

using namespace test;

TEST(AppModelCredentialSetupTest, SetupIsNeededWhenTheProviderLacksWhatItNeedsAndNeverWhileASessionRuns)
{
    // One row of the table. The credential fields come first, then the three session flags, then
    // the expected needsCredentialSetup result; every row with restoring, running or busy set
    // expects false.
    struct Case {
        const char* what;
        RealtimeProviderID provider;
        QString secretID;
        bool restoring;
        bool running;
        bool busy;
        bool needed;
    };
    // The Tencent rows show that a secret identifier of only spaces or newlines counts as missing.
    // "All three filled" means the app ID, secret ID and key that the loop body sets.
    const Case cases[] = {
        { "relay, signed out", RealtimeProviderID::sonvela, {}, false, false, false, true },
        { "relay, restoring", RealtimeProviderID::sonvela, {}, true, false, false, false },
        { "relay, running", RealtimeProviderID::sonvela, {}, false, true, false, false },
        { "relay, busy", RealtimeProviderID::sonvela, {}, false, false, true, false },
        { "Tencent, a blank secret identifier", RealtimeProviderID::tencent, QStringLiteral(" \n"), false, false, false, true },
        { "Tencent, all three filled", RealtimeProviderID::tencent, QStringLiteral("id"), false, false, false, false },
        { "Tencent, running", RealtimeProviderID::tencent, QStringLiteral(" "), false, true, false, false },
        { "Qwen, no record", RealtimeProviderID::alibaba, {}, false, false, false, true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHarness harness;
        auto model = harness.makeModel();
        model->setProvider(c.provider);
        // Choosing a provider can start a stored-credential load, and while it runs
        // needsCredentialSetup reads false. Waiting first also keeps a late load result from
        // landing on the fields set below.
        ASSERT_TRUE(runUntil([&] { return !model->credentialsLoading(); }));
        model->setAppID(QStringLiteral("app"));
        model->setSecretID(c.secretID);
        model->setSecretKey(QStringLiteral("key"));
        // The flags go in after the credentials, so each row's expectation reflects both at once.
        model->setAccountRestoring(c.restoring);
        model->setRunning(c.running);
        model->setBusy(c.busy);
        EXPECT_EQ(model->needsCredentialSetup(), c.needed);
    }
}

TEST(AppModelCredentialSetupTest, OpeningTheSettingsShowsTheSignInOrTheAccountCategory)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setAccountRestoring(false);
    // With no restore running, the relay opens the sign-in sheet rather than the settings window.
    model->openCredentialSettings();
    EXPECT_TRUE(model->showingLogin());
    EXPECT_FALSE(model->showingSettings());

    // Unreachable with no restore running: a new restore instead of the sign-in sheet.
    model->setShowingLogin(false);
    model->setAccountConnectionUnavailable(true);
    model->openCredentialSettings();
    EXPECT_TRUE(model->accountRestoring());
    EXPECT_FALSE(model->showingLogin());
    // Lets the restore started above finish so it cannot change the state that the provider-switch
    // calls below depend on.
    ASSERT_TRUE(runUntil([&] { return !model->accountRestoreRunning(); }));

    model->setProvider(RealtimeProviderID::alibaba);
    // Each call on Qwen raises credentialNavigationRequest by one. The two calls here give 2,
    // which also shows that the relay calls above left the counter at 0.
    model->openCredentialSettings();
    model->openCredentialSettings();
    EXPECT_TRUE(model->showingAdvancedSettings());
    EXPECT_TRUE(model->showingSettings());
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::account);
    EXPECT_EQ(model->credentialNavigationRequest(), 2);
}

} // namespace
} // namespace sonvela
