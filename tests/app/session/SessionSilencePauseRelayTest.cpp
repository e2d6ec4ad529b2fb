// A relay session against the loopback relay that falls silent, lets its connection go and connects
// again when sound returns. The session's clock and supervision sleeps are stepped; the relay provider
// and its WebSocket run in real time.

#include "core/providers/relay/SonvelaBackendProvider.h"
#include "support/relay/LoopbackRelayServer.h"
#include "support/relay/RelaySessionHarness.h"
#include "support/session/ScriptedLevels.h"
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

TEST(SessionSilencePauseRelayTest, ARelaySessionPausesInSilenceAndResumesOnSound)
{
    LoopbackRelayServer relay;
    relay.setStartReply({ RelayAction::ready() });
    SessionHarness harness(RealtimeProviderID::sonvela, [&relay](SessionController::Options& options) {
        options.account = std::make_shared<LoopbackRelayAccount>(relay.serverURL());
    });
    harness.model->session().providerFactory
        = [](RealtimeProviderID, const QString&) { return std::make_shared<SonvelaBackendProvider>(); };
    harness.start();
    ASSERT_TRUE(harness.model->running());
    ASSERT_TRUE(runUntil([&harness] { return harness.sleeper.pendingCount() > 0; }));
    SessionRuntime& session = harness.model->session();

    // Sound opens the first connection, which uploads it.
    for (int i = 0; i < 5; ++i)
        harness.deliver(packetBytes, loud);
    ASSERT_TRUE(runUntil([&session] { return session.translator != nullptr; }, 15000));
    const std::shared_ptr<RealtimeTranslationProvider> first = session.translator;
    ASSERT_TRUE(runUntil([&relay] { return relay.check([](const RelayConnectionRecord& record) {
        return record.audio.size() >= 5 * packetBytes;
    }); }, 15000));

    // 8 s of quiet: the connection is drained with "stop" and let go.
    harness.advance(8.0);
    EXPECT_TRUE(harness.model->silencePaused());
    EXPECT_EQ(session.translator, nullptr);
    EXPECT_TRUE(session.pausingTranslator == first || !session.pausingTranslator);
    ASSERT_TRUE(runUntil([&relay] { return relay.check([](const RelayConnectionRecord& record) { return record.stopReceived; }); }, 15000));
    // The relay answers "stopped": either the provider reports the close, or its drain ends and the
    // wait for the last sentence (stepped) follows.
    ASSERT_TRUE(runUntil([&harness, &session] { return !session.pausingTranslator || harness.sleeper.pendingCount() > 1; }, 15000));
    harness.advance(5.0);
    EXPECT_EQ(session.pausingTranslator, nullptr);
    EXPECT_TRUE(harness.model->silencePaused());
    EXPECT_EQ(session.translator, nullptr);
    EXPECT_EQ(relay.connectionCount(), 1);

    // Sound again: a new connection that starts with that sound.
    harness.deliver(packetBytes, loud);
    EXPECT_FALSE(harness.model->silencePaused());
    ASSERT_TRUE(runUntil([&session, &first] { return session.translator && session.translator != first; }, 15000))
        << harness.model->status().toStdString();
    ASSERT_TRUE(runUntil([&relay] { return relay.connectionCount() == 2 && relay.check([](const RelayConnectionRecord& record) {
        return record.audio.size() >= packetBytes;
    }); }, 15000));
    EXPECT_TRUE(relay.connection(0).violations.isEmpty()) << relay.connection(0).violations.join(QLatin1Char('\n')).toStdString();

    const QStringList events = harness.traceEvents();
    EXPECT_EQ(events.count(QStringLiteral("translation_auto_pause")), 1);
    EXPECT_TRUE(events.contains(QStringLiteral("translation_pause_drain"))
        || events.contains(QStringLiteral("translation_pause_provider_closed")));
    EXPECT_FALSE(events.contains(QStringLiteral("translation_pause_drain_timeout")));
    EXPECT_EQ(events.count(QStringLiteral("translation_session_ready")), 2);
    harness.stop();
    EXPECT_FALSE(harness.model->running());
}

} // namespace
} // namespace sonvela::test
