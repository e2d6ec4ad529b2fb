#include "support/tencent/TencentClientHarness.h"

#include "core/providers/tencent/TencentProvider.h"
#include "core/session/RealtimeProviderError.h"

#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

struct ProviderReports {
    TencentRecorder recorder;

    RealtimeProviderCallbacks callbacks() { return recorder.callbacks(true); }
};

struct ConnectOutcome {
    bool finished = false;
    std::optional<QString> error;
};

QCoro::Task<void> runConnect(TencentProvider* provider, RealtimeProviderConfiguration configuration,
    RealtimeProviderCallbacks callbacks, std::shared_ptr<ConnectOutcome> outcome)
{
    try {
        co_await provider->connect(std::move(configuration), std::move(callbacks));
    } catch (const RealtimeProviderError& error) {
        outcome->error = QStringLiteral("provider error: ") + error.message();
    } catch (const TranslationFailure& failure) {
        outcome->error = failure.message();
    }
    outcome->finished = true;
}

std::shared_ptr<ConnectOutcome> startConnect(TencentProvider& provider, RealtimeProviderConfiguration configuration,
    ProviderReports& reports)
{
    auto outcome = std::make_shared<ConnectOutcome>();
    runConnect(&provider, std::move(configuration), reports.callbacks(), outcome);
    return outcome;
}

std::optional<QString> connectNow(TencentProvider& provider, RealtimeProviderConfiguration configuration,
    ProviderReports& reports)
{
    auto outcome = startConnect(provider, std::move(configuration), reports);
    if (!runUntil([&] { return outcome->finished; }))
        return QStringLiteral("connect did not finish");
    return outcome->error;
}

QCoro::Task<void> runStop(TencentProvider* provider, std::shared_ptr<StopOutcome> outcome)
{
    outcome->drained = co_await provider->stop(std::nullopt);
    outcome->finished = true;
}

RealtimeProviderConfiguration configuration(const QString& target = "zh",
    const QString& model = "hunyuan-translation-lite", const QString& appID = "1300000001")
{
    RealtimeProviderConfiguration configuration;
    configuration.sourceLanguage = SourceLanguage::english;
    configuration.targetLanguage = target;
    configuration.modelID = model;
    configuration.authentication.value
        = RealtimeProviderAuthentication::Tencent { appID, "AKIDloopback", "loopback-secret-key" };
    return configuration;
}

} // namespace

TEST(TencentProviderTest, RefusesUnservableConfigurationsInOrderBeforeAnyNetworkActivity)
{
    LoopbackTencentServer server;
    RealtimeProviderConfiguration alibaba = configuration();
    alibaba.authentication.value = RealtimeProviderAuthentication::Alibaba { "key", "", "cn-beijing" };
    RealtimeProviderConfiguration relay = configuration();
    relay.authentication.value = RealtimeProviderAuthentication::Sonvela { "token", QUrl("https://relay") };
    RealtimeProviderConfiguration allWrong = configuration("en", "bogus");
    allWrong.authentication = alibaba.authentication;
    RealtimeProviderConfiguration badHotwords = configuration();
    badHotwords.hotwordList = QStringLiteral("hello|12");

    const QString target = QStringLiteral("provider error: 腾讯云 Provider 当前只支持译为中文");
    const QString model = QStringLiteral("provider error: 腾讯云模型标识无效");
    const QString credentials = QStringLiteral("provider error: 腾讯云 Provider 缺少腾讯云凭证");
    const std::pair<RealtimeProviderConfiguration, QString> cases[] = {
        { allWrong, target },
        { configuration("en"), target },
        { configuration("zh", "hunyuan-translation-lite "), model },
        { configuration("zh", "Hunyuan-translation"), model },
        { alibaba, credentials },
        { relay, credentials },
        { configuration("zh", "hunyuan-translation", "12a4"), QStringLiteral("AppID 应为腾讯云账号中的数字 ID") },
        { badHotwords, QStringLiteral("热词须为 词|权重；词不含空格、UTF-8 不超过 30 字节，权重为 1–11") },
    };
    for (const auto& [config, expected] : cases) {
        ProviderReports reports;
        TencentProvider provider(loopbackOptions(server));
        EXPECT_EQ(connectNow(provider, config, reports), expected);
        EXPECT_TRUE(reports.recorder.sequence.isEmpty());
    }
    runFor(50);
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST(TencentProviderTest, AudioBeforeTheHandshakeFailsTheWaitingConnect)
{
    LoopbackTencentServer server;
    server.setOpenReply({});
    ProviderReports reports;
    TencentProvider provider(loopbackOptions(server));
    EXPECT_EQ(provider.providerID(), RealtimeProviderID::tencent);
    EXPECT_EQ(provider.queueSnapshot(), AudioQueueSnapshot {});

    auto outcome = startConnect(provider, configuration(), reports);
    provider.sendAudio(patternPCM(3200), 1.0, 0.5);
    EXPECT_FALSE(outcome->finished);
    provider.sendAudio(patternPCM(3200), 1.1, 0.5);
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }));
    EXPECT_EQ(outcome->error, TranslationClient::queueNotReadyMessage.toString());
    EXPECT_TRUE(reports.recorder.failures.isEmpty());
}

TEST(TencentProviderTest, TranslatesThroughTheClientAndEndsInOrder)
{
    LoopbackTencentServer server;
    server.setEndReply({ TencentAction::result("s1", 0, 300, "hi", "嗨", true), TencentAction::last() });
    ProviderReports reports;
    TencentProvider provider(loopbackOptions(server));
    ASSERT_EQ(connectNow(provider, configuration("zh", "hunyuan-translation"), reports), std::nullopt);
    EXPECT_EQ(server.connection().parameter("trans_model"), "hunyuan-translation");

    provider.sendInitialAudio(patternPCM(6400));
    provider.sendAudio(patternPCM(3000, 1), 2.0, 0.3);
    auto stop = std::make_shared<StopOutcome>();
    runStop(&provider, stop);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_TRUE(stop->drained);
    ASSERT_TRUE(runUntil([&] { return reports.recorder.count(TranslationEvent::Kind::closed) == 1; }));
    EXPECT_EQ(reports.recorder.sequence, QStringList({ "connected", "update", "sentence", "closed" }));
    EXPECT_EQ(reports.recorder.latency.size(), 1u);
    EXPECT_EQ(provider.queueSnapshot().sentBytes, 9400);
    EXPECT_EQ(server.connection().frameSizes, QList<qsizetype>({ 6400, 3000 }));
    EXPECT_EQ(reports.recorder.foreignReports, 0);
    EXPECT_FALSE(provider.lastTransportDiagnostic());

    // Cancelling a closed provider reports nothing.
    provider.cancel();
    runFor(50);
    EXPECT_EQ(reports.recorder.sequence.size(), 4);
}
