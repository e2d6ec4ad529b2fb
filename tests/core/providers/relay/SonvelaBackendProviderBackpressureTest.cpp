#include "support/relay/RelayProviderHarness.h"

#include "core/providers/relay/SonvelaBackendProvider.h"

#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

namespace {

constexpr qsizetype kFrame = 64000;

// Stalls the relay and uploads 2 s frames until one stays unsent: the send task is then blocked on the
// socket, and every further frame waits in the provider's queue.
bool blockUpload(SonvelaBackendProvider& provider, LoopbackRelayServer& server)
{
    server.stallReading();
    const QByteArray frame = quietPCM(kFrame / 2);
    for (int i = 0; i < 2000; ++i) {
        provider.sendAudio(frame, std::nullopt, std::nullopt);
        const int64_t accepted = provider.queueSnapshot().acceptedBytes;
        const auto sent = [&] { return provider.queueSnapshot().sentBytes == accepted; };
        // A frame unsent after 300 ms counts as blocked only once it stays unsent for 2 s more: on a
        // loaded machine, or in a sanitizer build, handing a frame over can take longer than 300 ms.
        if (!runUntil(sent, 300) && !runUntil(sent, 2000))
            return true;
    }
    return false;
}

class SonvelaBackendProviderBackpressureTest : public ::testing::Test {
protected:
    void connect(SonvelaBackendProvider::Options options = {})
    {
        provider = std::make_unique<SonvelaBackendProvider>(options);
        ASSERT_EQ(connectNow(*provider, relayConfiguration(server.serverURL()), recorder), std::nullopt);
    }

    LoopbackRelayServer server;
    ProviderRecorder recorder;
    std::unique_ptr<SonvelaBackendProvider> provider;
};

TEST_F(SonvelaBackendProviderBackpressureTest, TheEightyFirstWaitingFrameFailsOnceAndCloses)
{
    connect();
    ASSERT_TRUE(blockUpload(*provider, server));
    const int64_t sentWhenBlocked = provider->queueSnapshot().sentBytes;

    const QByteArray frame = quietPCM(kFrame / 2);
    for (int i = 0; i < SonvelaBackendProvider::maximumWaitingFrames; ++i)
        provider->sendAudio(frame, std::nullopt, std::nullopt);
    runFor(50);
    EXPECT_TRUE(recorder.failures.isEmpty());

    const int64_t acceptedBefore = provider->queueSnapshot().acceptedBytes;
    provider->sendAudio(frame, std::nullopt, std::nullopt);
    EXPECT_EQ(recorder.failures, QStringList { "网络过慢，音频积压过多" });
    EXPECT_EQ(provider->queueSnapshot().acceptedBytes, acceptedBefore);

    // Closed: the rest of the audio is dropped and nothing more is reported.
    provider->sendAudio(frame, std::nullopt, std::nullopt);
    auto stop = startStop(*provider, std::nullopt);
    server.resumeReading();
    runFor(300);
    EXPECT_TRUE(stop->finished && !stop->drained);
    EXPECT_EQ(recorder.failures.size(), 1);
    EXPECT_EQ(provider->queueSnapshot().sentBytes, sentWhenBlocked);
    EXPECT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.disconnected; }); }));
}

TEST_F(SonvelaBackendProviderBackpressureTest, DrainWithALimitGivesUpAfterTheWatchdog)
{
    connect();
    ASSERT_TRUE(blockUpload(*provider, server));
    // A limit below one second still waits one second.
    auto stop = startStop(*provider, 0.2);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }, 5000));
    EXPECT_FALSE(stop->drained);
    EXPECT_GE(stop->seconds, 0.95);
    EXPECT_LT(stop->seconds, 3.0);
    EXPECT_TRUE(recorder.failures.isEmpty()); // the watchdog cancels silently
    server.resumeReading();
    EXPECT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.disconnected; }); }));
    EXPECT_FALSE(server.connection().stopReceived);
}

TEST_F(SonvelaBackendProviderBackpressureTest, DrainWithoutALimitWaitsForASlowReader)
{
    connect();
    ASSERT_TRUE(blockUpload(*provider, server));
    const int64_t accepted = provider->queueSnapshot().acceptedBytes;
    auto stop = startStop(*provider, std::nullopt);
    runFor(400);
    EXPECT_FALSE(stop->finished);
    server.resumeReading();
    ASSERT_TRUE(runUntil([&] { return stop->finished; }, 7000));
    EXPECT_TRUE(stop->drained);
    ASSERT_TRUE(runUntil([&] { return server.check([](const RelayConnectionRecord& r) { return r.stopReceived; }); }));
    const RelayConnectionRecord record = server.connection();
    EXPECT_EQ(record.audio.size(), accepted);
    EXPECT_TRUE(record.violations.isEmpty()) << record.violations.join('\n').toStdString();
    EXPECT_TRUE(recorder.failures.isEmpty());
}

TEST_F(SonvelaBackendProviderBackpressureTest, WithoutALimitTheDefaultDrainLimitApplies)
{
    SonvelaBackendProvider::Options options;
    options.defaultDrainSeconds = 1.5;
    connect(options);
    ASSERT_TRUE(blockUpload(*provider, server));
    auto stop = startStop(*provider, std::nullopt);
    ASSERT_TRUE(runUntil([&] { return stop->finished; }, 5000));
    EXPECT_FALSE(stop->drained);
    EXPECT_GE(stop->seconds, 1.45);
    server.resumeReading();
}

TEST_F(SonvelaBackendProviderBackpressureTest, AFailedSendIsReportedEvenWhileStopping)
{
    connect();
    ASSERT_TRUE(blockUpload(*provider, server));
    auto stop = startStop(*provider, std::nullopt);
    runFor(100);
    // The relay drops the connection while a frame is still being written.
    server.resumeReading({ RelayAction::abort() });
    ASSERT_TRUE(runUntil([&] { return stop->finished; }));
    EXPECT_FALSE(stop->drained);
    EXPECT_EQ(recorder.failures, QStringList { "音频发送失败，请重试" });
}

TEST_F(SonvelaBackendProviderBackpressureTest, ConnectionLostDuringASendIsReportedOnce)
{
    connect();
    ASSERT_TRUE(blockUpload(*provider, server));
    // No stop: the relay drops the connection while a frame is still being written.
    server.resumeReading({ RelayAction::abort() });
    ASSERT_TRUE(runUntil([&] { return !recorder.failures.isEmpty(); }));
    runFor(200);
    EXPECT_EQ(recorder.failures, QStringList { "翻译连接中断，请重试" });
}

} // namespace
