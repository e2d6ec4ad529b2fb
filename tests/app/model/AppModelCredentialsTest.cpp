#include "app/model/AppModel.h"
#include "core/base/CredentialError.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <atomic>

namespace sonvela {
namespace {

struct Loaded {
    std::optional<TencentCredentials> credentials;
    std::optional<QString> failure;
};

std::unique_ptr<AppModel> modelLoading(test::ModelHarness& harness, Loaded answer, std::shared_ptr<std::atomic<int>> calls)
{
    AppModel::Options options = harness.options();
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
    model->setSecretKey(QStringLiteral("typed-key"));
    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_TRUE(model->credentialsLoading());
    // A second choice while the load runs starts no second load.
    model->setProvider(RealtimeProviderID::tencent);
    ASSERT_TRUE(test::runUntil([&] { return !model->credentialsLoading(); }));
    EXPECT_EQ(calls->load(), 1);
    EXPECT_EQ(model->savedCredentials(), stored);
    EXPECT_EQ(model->appID(), stored.appID);
    EXPECT_EQ(model->secretID(), stored.secretID);
    EXPECT_EQ(model->secretKey(), QStringLiteral("typed-key"));
    EXPECT_FALSE(model->credentialLoadFailure());
}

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
        EXPECT_EQ(calls->load(), 2);
    }
}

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

} // namespace
} // namespace sonvela
