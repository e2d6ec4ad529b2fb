/*
 * Connects through a loopback relay given an empty start reply and waits for the provider to give
 * up on its own, checking the timeout message, the elapsed time, the 1001 close and that no
 * reports were recorded.
 */
#include "support/relay/RelayProviderHarness.h"

#include "core/providers/relay/SonvelaBackendProvider.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace sonvela;
using namespace sonvela::test;

// The real ready wait: a relay that accepts "start" and never answers.
TEST(SonvelaBackendProviderTimeoutTest, ConnectGivesUpAfterTwelveSecondsWithoutReady)
{
    LoopbackRelayServer server;
    server.setStartReply({});
    ProviderRecorder recorder;
    SonvelaBackendProvider provider;
    QElapsedTimer timer;
    timer.start();
    auto outcome = startConnect(provider, relayConfiguration(server.serverURL()), recorder);
    // The 20 s ceiling lies well past the expected twelve, so the provider's own timeout ends the
    // wait, not the harness.
    ASSERT_TRUE(runUntil([&] { return outcome->finished; }, 20000));
    const double seconds = static_cast<double>(timer.elapsed()) / 1000.0;
    EXPECT_EQ(outcome->error, u"连接超时，请检查网络");
    // The window allows slight timer slack below twelve seconds and event loop delay above it.
    EXPECT_GE(seconds, 11.9);
    EXPECT_LT(seconds, 14.0);
    EXPECT_TRUE(runUntil([&] {
        return server.check([](const RelayConnectionRecord& r) { return r.disconnected && r.closeCode == 1001; });
    }));
    EXPECT_TRUE(server.connection().start.has_value());
    EXPECT_EQ(recorder.reportCount(), 0u);
}
