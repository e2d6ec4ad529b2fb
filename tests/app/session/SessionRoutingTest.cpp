/*
 * Drives captured packets through a session on the stepped harness and checks where the audio
 * goes. With an automatic source, quiet packets collect in the pre-roll until the first sound
 * starts a provider, which receives all of them as initial audio; later packets go to it live.
 * While a gate holds a connection open the pre-roll is capped, and the overflow is counted, shown
 * in the status once connected and then cleared. Packets of a stopped session or of an earlier
 * capture generation are not counted. The packet trace is written at most once per 200 ms of
 * callback time.
 */
#include "support/session/ScriptedLevels.h"
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

TEST(SessionRoutingTest, AnAutomaticSourceConnectsOnTheFirstSoundWithTheAudioBeforeIt)
{
    SessionHarness harness;
    harness.start();
    AppModel& model = *harness.model;
    ASSERT_TRUE(model.running());
    EXPECT_EQ(model.status(), QStringLiteral("等待人声，随后自动识别语种"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::waiting);

    // Quiet packets start no provider; all five stay whole in the pre-roll.
    for (int i = 0; i < 5; ++i)
        harness.deliver(packetBytes, quiet);
    runFor(30);
    EXPECT_TRUE(harness.providers.empty());
    EXPECT_EQ(model.session().preRoll.size(), 5 * packetBytes);

    harness.deliver(packetBytes, loud);
    ASSERT_TRUE(runUntil([&harness] { return harness.model->session().translator != nullptr; }));
    ASSERT_EQ(harness.providers.size(), 1u);
    const std::shared_ptr<ScriptedProvider> provider = harness.providers.front();
    EXPECT_EQ(provider->configuration->sourceLanguage, SourceLanguage::automatic);
    // The initial audio is the five quiet packets plus the loud one that started the connection;
    // the pre-roll is emptied into it.
    EXPECT_EQ(provider->initialAudio->size(), 6 * packetBytes);
    EXPECT_TRUE(model.session().preRoll.isEmpty());

    harness.deliver(packetBytes, loud);
    // The next packet goes live. The count of 7 covers every packet, the quiet ones included.
    EXPECT_EQ(provider->liveAudio.size(), packetBytes);
    EXPECT_EQ(model.session().packetCount, 7);
    harness.stop();
}

TEST(SessionRoutingTest, PreRollCaps)
{
    struct Case {
        const char* name;
        RealtimeProviderID provider;
        int recoveryAttempts;
        int packets;
        double level;
        bool holdConnect;
        qsizetype expectedPreRoll;
        qint64 expectedDropped;
    };
    // The numbers take a packet as 3200 bytes, 100 ms. Idle keeps 6400 bytes, 200 ms. A pending
    // first connection and a Tencent reconnect keep 64000 bytes, 2 s, of the 96000 or 320000
    // delivered. A relay reconnect keeps 256000 bytes, 8 s, of 320000. Dropped is what was
    // delivered less what was kept.
    const std::vector<Case> cases = {
        // Quiet for more than 2 s with nothing pending: only the newest 200 ms stay, uncounted.
        { "idle", RealtimeProviderID::sonvela, 0, 30, quiet, false, 6400, 0 },
        { "first connection pending", RealtimeProviderID::sonvela, 0, 30, loud, true, 64000, 96000 - 64000 },
        { "relay reconnecting", RealtimeProviderID::sonvela, 1, 100, loud, true, 256000, 320000 - 256000 },
        { "Tencent reconnecting", RealtimeProviderID::tencent, 1, 100, loud, true, 64000, 320000 - 64000 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness(c.provider);
        if (c.holdConnect)
            harness.prepareProvider = [](ScriptedProvider& provider) { provider.connectGate = std::make_shared<AsyncEvent>(); };
        // English connects at once and the gate holds it connecting. The idle case's automatic
        // source waits for sound and, fed only quiet packets, starts no provider.
        const SourceLanguage language = c.holdConnect ? SourceLanguage::english : SourceLanguage::automatic;
        if (c.provider == RealtimeProviderID::tencent) {
            harness.model->setAppID(QStringLiteral("1300"));
            harness.model->setSecretID(QStringLiteral("id"));
            harness.model->setSecretKey(QStringLiteral("key"));
        }
        harness.model->setSourceLanguage(language);
        auto start = harness.controller->start();
        ASSERT_TRUE(runUntil([&harness] { return harness.model->running(); }));
        // One recovery attempt is the only difference between the pending-first-connection and
        // relay-reconnecting cases, apart from the packet count, and it raises the relay cap from
        // 2 s to 8 s.
        harness.model->session().recoveryAttempts = c.recoveryAttempts;
        // The clock moves 3 s on, past the 2 s of quiet after which the idle case keeps only 200
        // ms.
        harness.clock = harness.clock.addSecs(3);
        for (int i = 0; i < c.packets; ++i)
            harness.deliver(packetBytes, c.level);
        EXPECT_EQ(harness.model->session().preRoll.size(), c.expectedPreRoll);
        EXPECT_EQ(harness.model->session().preRollDroppedAudioBytes, c.expectedDropped);
        // Each gated provider is released before stop; the idle case has no provider, so the loop
        // does nothing there.
        for (const std::shared_ptr<ScriptedProvider>& provider : harness.providers)
            provider->connectGate->fire();
        harness.stop();
    }
}

TEST(SessionRoutingTest, AudioDroppedWhileConnectingIsReportedOnceConnected)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.prepareProvider = [](ScriptedProvider& provider) { provider.connectGate = std::make_shared<AsyncEvent>(); };
    auto start = harness.controller->start();
    ASSERT_TRUE(runUntil([&harness] { return harness.providers.size() == 1 && harness.model->running(); }));
    for (int i = 0; i < 21; ++i)
        harness.deliver(packetBytes, loud);
    // 21 packets make 67200 bytes against the 64000-byte cap, so one packet, 3200 bytes, is
    // dropped.
    EXPECT_EQ(harness.model->session().preRollDroppedAudioBytes, 3200);
    harness.providers.front()->connectGate->fire();
    ASSERT_TRUE(runUntil([&harness] { return !harness.model->busy(); }));
    // Once connected, the 3200 dropped bytes show as about 0.1 s in the status. The ready trace
    // row gives 2000 ms kept and 100 ms dropped, and the count returns to 0.
    EXPECT_EQ(harness.model->status(), QStringLiteral("翻译已开始；连接期间约 0.1 秒音频未送出"));
    EXPECT_EQ(harness.providers.front()->initialAudio->size(), 64000);
    EXPECT_EQ(harness.model->session().preRollDroppedAudioBytes, 0);
    const std::vector<QJsonObject> rows = harness.traceRows();
    const auto ready = std::find_if(rows.begin(), rows.end(), [](const QJsonObject& row) {
        return row.value(QStringLiteral("event")).toString() == QStringLiteral("translation_session_ready");
    });
    ASSERT_NE(ready, rows.end());
    EXPECT_EQ(ready->value(QStringLiteral("pre_roll_audio_ms")).toDouble(), 2000.0);
    EXPECT_EQ(ready->value(QStringLiteral("pre_roll_dropped_audio_ms")).toDouble(), 100.0);
    harness.stop();
}

TEST(SessionRoutingTest, PacketsOfAStoppedSessionOrAnEarlierCaptureStartAreDropped)
{
    SessionHarness harness;
    harness.start();
    harness.deliver(packetBytes, quiet);
    EXPECT_EQ(harness.model->session().packetCount, 1);
    const QStringList logs = harness.model->logs();
    ASSERT_FALSE(logs.isEmpty());
    EXPECT_TRUE(logs.last().endsWith(QStringLiteral("  PCM 持续到达：1 包，音量 0%")));

    // A capture start renews the generation: packets of the earlier start are dropped.
    harness.model->session().captureGeneration = QUuid::createUuid();
    // A packet delivered through the capture under the replaced generation is not counted.
    harness.captures.back()->deliver(QByteArray(packetBytes, '\0'), 0.0, harness.uptime);
    runFor(30);
    EXPECT_EQ(harness.model->session().packetCount, 1);

    harness.model->session().captureGeneration = QUuid();
    // A packet recorded directly is counted while the session runs; after stop, the same call
    // leaves the count at 2.
    harness.controller->recordPacket(QByteArray(packetBytes, '\0'), 0.5, std::nullopt, std::nullopt);
    EXPECT_EQ(harness.model->session().packetCount, 2);
    harness.stop();
    harness.controller->recordPacket(QByteArray(packetBytes, '\0'), 0.5, std::nullopt, std::nullopt);
    EXPECT_EQ(harness.model->session().packetCount, 2);
}

TEST(SessionRoutingTest, PacketTraceIsThrottledTo200MillisecondsOfCallbackTime)
{
    SessionHarness harness;
    harness.start();
    for (const int64_t uptimeMs : { 1000, 1100, 1199, 1200, 1500 })
        harness.controller->recordPacket(QByteArray(640, '\0'), 0.01, DiagnosticTrace::Stamp { 5000 + uptimeMs, uptimeMs }, 1.0);
    std::vector<QJsonObject> traced;
    for (const QJsonObject& row : harness.traceRows()) {
        if (row.value(QStringLiteral("event")).toString() == QStringLiteral("capture_packet"))
            traced.push_back(row);
    }
    ASSERT_EQ(traced.size(), 3u);
    EXPECT_EQ(traced[0].value(QStringLiteral("packet_count")).toInt(), 1);
    EXPECT_EQ(traced[1].value(QStringLiteral("packet_count")).toInt(), 4);
    EXPECT_EQ(traced[1].value(QStringLiteral("packets_since_previous_trace")).toInt(), 3);
    // 640 bytes are 20 ms at 32 bytes per ms, so four packets make 80 ms.
    EXPECT_EQ(traced[1].value(QStringLiteral("cumulative_audio_ms")).toDouble(), 80.0);
    EXPECT_EQ(traced[2].value(QStringLiteral("callback_uptime_ms")).toInteger(), 1500);
    // The epoch stamp is 5000 + 1500.
    EXPECT_EQ(traced[2].value(QStringLiteral("callback_epoch_ms")).toInteger(), 6500);
    EXPECT_EQ(traced[2].value(QStringLiteral("bytes")).toInt(), 640);
    harness.stop();
}

} // namespace
} // namespace sonvela::test
