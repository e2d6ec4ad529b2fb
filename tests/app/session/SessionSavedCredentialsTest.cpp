// A Tencent start saves the typed credentials only when they differ from the record the model loaded
// from, or last saved to, the credential store.

#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// A fixed source language is set because a Tencent start with an automatic source is refused, as
// the start-stop tests show. The steps then compare each start's typed fields with the record the
// model holds at that point: first the loaded one, then the one last saved.
TEST(SessionSavedCredentialsTest, AStartSavesOnlyWhatDiffersFromTheModelsRecord)
{
    const TencentCredentials stored { QStringLiteral("1250000000"), QStringLiteral("AKIDstored"), QStringLiteral("stored-key") };
    std::vector<TencentCredentials> saved;
    SessionHarness harness(
        RealtimeProviderID::tencent,
        [&saved](SessionController::Options& options) {
            // Each save is recorded in memory instead of a store, and saved is never cleared, so
            // its size is a running count across all steps.
            options.saveCredentials = [&saved](TencentCredentials credentials) -> QCoro::Task<void> {
                saved.push_back(credentials);
                co_return;
            };
        },
        [&stored](AppModel::Options& options) { options.loadStoredCredentials = [stored] { return stored; }; });
    AppModel& model = *harness.model;
    ASSERT_EQ(model.savedCredentials(), stored);
    ASSERT_EQ(model.secretKey(), stored.secretKey);
    model.setSourceLanguage(SourceLanguage::english);

    const TencentCredentials changed { stored.appID, stored.secretID, QStringLiteral("new-key") };
    struct Step {
        const char* name;
        std::function<void()> type;
        size_t saves; // saves made so far
    };
    // Trace: the loaded record saves nothing (0); the new key differs, so it saves (1); nothing
    // changed since that save (1); the padded AppID still counts as equal (1); the first key
    // differs from the last save, so it saves (2).
    const std::vector<Step> steps = {
        { "the loaded record", [] {}, 0 },
        { "a new secret key", [&] { model.setSecretKey(changed.secretKey); }, 1 },
        { "the same key again", [] {}, 1 },
        { "blanks around the AppID", [&] { model.setAppID(QStringLiteral("  ") + stored.appID + QStringLiteral("\n")); }, 1 },
        { "the first key back", [&] { model.setSecretKey(stored.secretKey); }, 2 },
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        // The change is made before start because the comparison happens during start.
        step.type();
        harness.start();
        EXPECT_TRUE(model.running()) << model.status().toStdString();
        EXPECT_EQ(saved.size(), step.saves);
        // Stopping between steps makes each iteration a separate start against the same model.
        harness.stop();
    }
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0], changed);
    EXPECT_EQ(saved[1], stored);
    // The model's record follows its last save, which here is the original record.
    EXPECT_EQ(model.savedCredentials(), stored);
}

} // namespace
} // namespace sonvela::test
