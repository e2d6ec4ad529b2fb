// Failure handling of a session against the loopback relay: a dropped connection, a content-check
// refusal and a failure that cannot be retried, each carried by the real relay client.

#include "support/relay/RelaySessionHarness.h"
#include "support/session/ScriptedLevels.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

RelayAction finalCaption(const QString& id, const QString& text)
{
    return RelayAction::caption(id, text, true, QStringLiteral("source ") + id);
}

// A started session, connected on the relay's first connection, that has uploaded some audio and shown
// one final caption.
void startTranslating(RelaySessionHarness& session)
{
    session.harness.start();
    ASSERT_TRUE(session.harness.model->running());
    ASSERT_TRUE(session.connectedOn(0));
    for (int i = 0; i < 5; ++i)
        session.capture(loud);
    ASSERT_TRUE(session.received(0, 5 * RelaySessionHarness::packetBytes));
    session.relay.perform(finalCaption(QStringLiteral("s1"), QStringLiteral("第一句。")));
    ASSERT_TRUE(session.captionsShown(1));
}

QStringList captionTexts(const AppModel& model)
{
    QStringList texts;
    for (const SubtitleRecord& record : model.subtitleHistory())
        texts.append(record.text);
    return texts;
}

// On the second connection, which got `earlier` bytes already: new sound reaches the relay, and its
// first caption is shown after the one of the first connection. The new connection numbers its
// sentences from the start again.
void translateOnTheSecondConnection(RelaySessionHarness& session, qsizetype earlier)
{
    session.capture(loud);
    ASSERT_TRUE(session.received(1, earlier + RelaySessionHarness::packetBytes));
    session.relay.perform(finalCaption(QStringLiteral("s1"), QStringLiteral("第二句。")));
    ASSERT_TRUE(session.captionsShown(2));
    EXPECT_EQ(captionTexts(*session.harness.model), (QStringList { QStringLiteral("第一句。"), QStringLiteral("第二句。") }));
}

TEST(SessionRelayRecoveryTest, ADroppedConnectionReconnectsAndGoesOn)
{
    RelaySessionHarness session;
    startTranslating(session);
    AppModel& model = *session.harness.model;

    session.relay.perform(RelayAction::abort());
    ASSERT_TRUE(runUntil([&model] { return model.session().recoveryTask.isValid(); }, 10000));
    EXPECT_EQ(model.status(), QStringLiteral("翻译连接异常，正在自动重连…（1）"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::connecting);
    // Sound during the wait is kept for the next connection.
    session.capture(loud);
    ASSERT_TRUE(runUntil([&session] { return session.harness.sleeper.pendingCount() > 0; }));
    session.harness.advance(1.0);
    ASSERT_TRUE(session.connectedOn(1));
    EXPECT_TRUE(model.status().startsWith(QStringLiteral("正在翻译")) || model.status().startsWith(QStringLiteral("翻译已开始")))
        << model.status().toStdString();

    // The sound during the wait goes to the new connection first.
    translateOnTheSecondConnection(session, RelaySessionHarness::packetBytes);
    EXPECT_EQ(model.session().recoveryAttempts, 0);
    EXPECT_TRUE(session.relay.connection(0).violations.isEmpty());
    EXPECT_TRUE(session.relay.connection(1).violations.isEmpty());
    session.harness.stop();
}

TEST(SessionRelayRecoveryTest, AContentRefusalRecoversOnANewConnection)
{
    RelaySessionHarness session;
    startTranslating(session);
    AppModel& model = *session.harness.model;

    session.relay.perform(RelayAction::error(QStringLiteral("content_check_blocked")));
    ASSERT_TRUE(runUntil([&model] { return model.session().contentRecoveryVisible; }, 10000));
    EXPECT_EQ(model.status(), QStringLiteral("当前片段暂无法翻译，正在恢复…"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::restricted);
    EXPECT_TRUE(runUntil([&session] { return session.relay.connection(0).disconnected; }, 10000));

    session.capture(quiet);
    session.capture(quiet);
    session.capture(loud);
    ASSERT_TRUE(session.connectedOn(1));
    EXPECT_FALSE(model.session().contentRecoveryVisible);
    translateOnTheSecondConnection(session, 0);
    // The earlier final stays on screen across the new connection.
    EXPECT_TRUE(std::any_of(model.subtitleLines().begin(), model.subtitleLines().end(),
        [](const SubtitleLine& line) { return line.text.contains(QStringLiteral("第一句。")); }));
    session.harness.stop();
}

TEST(SessionRelayRecoveryTest, AFailureThatIsNotRetriedStopsTheSessionWithItsMessage)
{
    RelaySessionHarness session;
    startTranslating(session);
    AppModel& model = *session.harness.model;

    session.relay.perform(RelayAction::error(QStringLiteral("unauthorized")));
    ASSERT_TRUE(runUntil([&model] { return !model.running(); }, 10000));
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：登录已过期，请重新登录"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    EXPECT_EQ(model.session().translator, nullptr);
    EXPECT_TRUE(runUntil([&session] { return session.relay.connection(0).disconnected; }, 10000));
    runFor(50);
    EXPECT_EQ(session.relay.connectionCount(), 1);
    EXPECT_EQ(session.harness.sleeper.pendingCount(), 0u);
}

} // namespace
} // namespace sonvela::test
