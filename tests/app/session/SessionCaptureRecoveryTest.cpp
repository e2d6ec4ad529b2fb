/*
 * Tests how the session controller restarts a stalled or failed audio capture. A packet gap of 15
 * s or more, once the capture has run at least 30 s, starts a recovery, and so do the capture's
 * own failure report and a system wake; while asleep, no recovery starts. A failed attempt waits 1
 * s, then 2 s, each only after the failed capture has stopped. After the third failure the session
 * stops and its saved history entry is marked failed. SessionHarness advances a simulated clock,
 * builds scripted captures whose AsyncEvent gates hold a step until fired, and records trace rows
 * that the helpers read back.
 */
#include "core/capture/SystemSleepSignals.h"
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// The status expected once the recovery has given up after its last attempt.
const QString failureStatus = QStringLiteral("音频监听恢复失败；请检查声音服务器的访问权限或音频来源后重试");

// A sleep and wake source the test fires by hand; counts who listens to it.
class ManualSleepSignals final : public SystemSleepSignals {
public:
    // receivers() counts the live connections to a signal, which shows whether the controller is
    // connected exactly once or not at all.
    int wakeReceivers() const { return receivers(SIGNAL(didWake())); }
    int sleepReceivers() const { return receivers(SIGNAL(willSleep())); }
};

// A harness whose controller hears `power`.
std::unique_ptr<SessionHarness> makeHarness(ManualSleepSignals* power)
{
    // The controller keeps the raw pointer, so the sleep source must outlive the harness; each
    // test declares it before the harness that uses it.
    return std::make_unique<SessionHarness>(RealtimeProviderID::sonvela,
        [power](SessionController::Options& options) { options.sleepSignals = power; });
}

// The "reason" of every "capture_recovery_started" row.
QStringList recoveryReasons(SessionHarness& harness)
{
    QStringList reasons;
    for (const QJsonObject& row : rowsOf(harness.traceRows(), "capture_recovery_started"))
        reasons.append(row.value(QStringLiteral("reason")).toString());
    return reasons;
}

// The "attempt" of every row of the event.
std::vector<int> attemptsOf(SessionHarness& harness, const char* event)
{
    std::vector<int> attempts;
    for (const QJsonObject& row : rowsOf(harness.traceRows(), event))
        attempts.push_back(row.value(QStringLiteral("attempt")).toInt());
    return attempts;
}

// The log lines without their time.
QStringList logMessages(const AppModel& model)
{
    QStringList messages;
    for (const QString& line : model.logs())
        messages.append(line.section(QStringLiteral("  "), 1));
    return messages;
}

// The waits of at least a second asked for so far (leaves out the quarter-second tick).
std::vector<double> recoveryWaits(const SteppedSleeper& sleeper)
{
    std::vector<double> waits;
    for (const double seconds : sleeper.requested) {
        // The 1.0 threshold separates the recovery's backoff waits from the 0.25 s tick.
        if (seconds >= 1.0)
            waits.push_back(seconds);
    }
    return waits;
}

bool recovering(const SessionHarness& harness)
{
    // A valid recovery task means a recovery is under way.
    return harness.model->session().captureRecoveryTask.isValid();
}

// Runs the event loop until the recovery under way has ended.
void finishRecovery(SessionHarness& harness)
{
    // Draining first lets queued work start before the loop polls for the end of the recovery.
    drainEventLoop();
    ASSERT_TRUE(runUntil([&harness] { return !recovering(harness); }, 5000));
}

// Starts a session that has run 30 s with a packet every 10 s: long enough for the health check to
// restart its capture, never long without packets.
void startSettled(SessionHarness& harness)
{
    harness.start();
    ASSERT_TRUE(harness.model->running());
    // Packets arrive at 10, 20 and 30 s, so the capture is 30 s old and its last packet is fresh.
    for (int step = 0; step < 3; ++step) {
        harness.advance(10.0);
        harness.deliver(640, 0.0);
    }
}

TEST(SessionCaptureRecoveryTest, APacketGapOfFifteenSecondsRestartsTheCaptureOnce)
{
    struct Case {
        const char* name;
        double gap;
        bool recovers;
    };
    const std::vector<Case> cases = { { "14.9 s", 14.9, false }, { "15 s", 15.0, true }, { "40 s", 40.0, true } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        startSettled(harness);
        // The new capture is held in its source selection until the recovery has been looked at.
        auto selection = std::make_shared<AsyncEvent>();
        harness.prepareCapture = [selection](ScriptedCapture& capture) { capture.selectGate = selection; };
        harness.advance(c.gap);
        harness.controller->checkCaptureHealth(harness.clock);
        // The second check runs while the first recovery is still held; it must not start another,
        // so exactly two captures exist.
        harness.controller->checkCaptureHealth(harness.clock);
        drainEventLoop();
        if (!c.recovers) {
            EXPECT_FALSE(recovering(harness));
            EXPECT_EQ(harness.captures.size(), 1u);
            EXPECT_TRUE(recoveryReasons(harness).isEmpty());
            // Without a recovery the session is stopped and the next case runs.
            harness.stop();
            continue;
        }
        EXPECT_EQ(harness.model->status(), QStringLiteral("正在恢复音频监听…"));
        EXPECT_EQ(harness.captures.size(), 2u);
        selection->fire();
        finishRecovery(harness);
        EXPECT_EQ(recoveryReasons(harness), QStringList { QStringLiteral("audio_callback_gap") });
        ASSERT_EQ(harness.captures.size(), 2u);
        // The old capture has been stopped exactly once and the new one is running as the
        // session's capture.
        EXPECT_FALSE(harness.captures[0]->started);
        EXPECT_EQ(harness.captures[0]->stopCalls, 1);
        EXPECT_TRUE(harness.captures[1]->started);
        EXPECT_EQ(harness.model->session().capture, harness.captures[1]);
        EXPECT_EQ(attemptsOf(harness, "capture_recovery_ready"), std::vector<int> { 1 });
        // A first attempt that succeeds needs no backoff wait.
        EXPECT_TRUE(recoveryWaits(harness.sleeper).empty());
        // The quiet gap has paused the session by then.
        EXPECT_TRUE(harness.model->silencePaused());
        EXPECT_EQ(harness.model->status(), QStringLiteral("静音已暂停；有声音自动继续"));
        EXPECT_EQ(harness.model->sourceStatus(), QStringLiteral("正在捕获系统音频"));
        const QStringList messages = logMessages(*harness.model);
        EXPECT_TRUE(messages.contains(QStringLiteral("正在重新连接本机音频监听")));
        EXPECT_EQ(messages.last(), QStringLiteral("本机音频监听已恢复"));

        // The new capture delivers on the main path.
        const qint64 packets = harness.model->session().packetCount;
        harness.deliver(640, 0.0);
        // The packet count rising by one shows that packets from the new capture reach the
        // session.
        EXPECT_EQ(harness.model->session().packetCount, packets + 1);
        harness.stop();
        EXPECT_FALSE(harness.captures[1]->started);
    }
}

TEST(SessionCaptureRecoveryTest, ACaptureRestartedLessThanThirtySecondsAgoIsLeftAlone)
{
    SessionHarness harness;
    // Packets stop right after the start: the gap is long, the start recent.
    harness.start();
    harness.advance(29.0);
    harness.controller->checkCaptureHealth(harness.clock);
    drainEventLoop();
    EXPECT_FALSE(recovering(harness));
    EXPECT_EQ(harness.captures.size(), 1u);
    harness.advance(1.0);
    harness.controller->checkCaptureHealth(harness.clock);
    finishRecovery(harness);
    ASSERT_EQ(harness.captures.size(), 2u);

    // The restarted capture stays silent: another 29.9 s is too soon after its start, 30 s is not.
    harness.advance(29.9);
    harness.controller->checkCaptureHealth(harness.clock);
    drainEventLoop();
    EXPECT_FALSE(recovering(harness));
    EXPECT_EQ(harness.captures.size(), 2u);
    harness.advance(0.1);
    harness.controller->checkCaptureHealth(harness.clock);
    finishRecovery(harness);
    EXPECT_EQ(harness.captures.size(), 3u);
    EXPECT_EQ(recoveryReasons(harness), (QStringList { QStringLiteral("audio_callback_gap"), QStringLiteral("audio_callback_gap") }));
    harness.stop();
}

TEST(SessionCaptureRecoveryTest, TheCapturesFailureReportRestartsIt)
{
    SessionHarness harness;
    harness.start();
    // fail() is the capture's own failure report; it starts a recovery with the reason
    // stream_stopped without any health check.
    harness.captures.front()->fail();
    drainEventLoop();
    finishRecovery(harness);
    EXPECT_EQ(recoveryReasons(harness), QStringList { QStringLiteral("stream_stopped") });
    ASSERT_EQ(harness.captures.size(), 2u);
    EXPECT_TRUE(harness.captures[1]->started);
    harness.stop();
}

// While the system sleeps, neither a 120 s gap seen by the health check nor an explicit recovery
// request starts anything. The wake restarts the capture even though packets have come back, and a
// second wake during that recovery adds no capture. After the stop both signals are disconnected,
// so later signals neither set the sleeping flag nor start a recovery.
TEST(SessionCaptureRecoveryTest, SleepBlocksRecoveryAndWakeRestartsTheCapture)
{
    ManualSleepSignals power;
    const std::unique_ptr<SessionHarness> owner = makeHarness(&power);
    SessionHarness& harness = *owner;
    startSettled(harness);
    SessionRuntime& session = harness.model->session();

    Q_EMIT power.willSleep();
    drainEventLoop();
    EXPECT_TRUE(session.captureSleeping);
    harness.advance(120.0);
    harness.controller->checkCaptureHealth(harness.clock);
    harness.controller->recoverCapture(QStringLiteral("stream_stopped"));
    drainEventLoop();
    EXPECT_FALSE(recovering(harness));
    EXPECT_EQ(harness.captures.size(), 1u);

    // Packets arriving again do not matter: the wake restarts the capture anyway.
    harness.deliver(640, 0.0);
    std::shared_ptr<AsyncEvent> hold = std::make_shared<AsyncEvent>();
    // The replacement capture is held in its source selection so the recovery is still running
    // when the second wake arrives.
    harness.prepareCapture = [hold](ScriptedCapture& capture) { capture.selectGate = hold; };
    Q_EMIT power.didWake();
    drainEventLoop();
    EXPECT_FALSE(session.captureSleeping);
    EXPECT_TRUE(recovering(harness));

    // A second wake while the recovery runs does nothing more.
    Q_EMIT power.didWake();
    drainEventLoop();
    hold->fire();
    finishRecovery(harness);
    EXPECT_EQ(recoveryReasons(harness), QStringList { QStringLiteral("system_wake") });
    EXPECT_EQ(harness.captures.size(), 2u);
    EXPECT_TRUE(harness.captures.back()->started);

    // After the stop the source is no longer heard.
    harness.stop();
    EXPECT_EQ(power.wakeReceivers(), 0);
    EXPECT_EQ(power.sleepReceivers(), 0);
    Q_EMIT power.willSleep();
    Q_EMIT power.didWake();
    drainEventLoop();
    EXPECT_FALSE(session.captureSleeping);
    EXPECT_EQ(recoveryReasons(harness).size(), 1);
}

TEST(SessionCaptureRecoveryTest, EachStartListensToSleepAndWakeOnce)
{
    ManualSleepSignals power;
    const std::unique_ptr<SessionHarness> owner = makeHarness(&power);
    SessionHarness& harness = *owner;
    harness.start();
    EXPECT_EQ(power.wakeReceivers(), 1);
    EXPECT_EQ(power.sleepReceivers(), 1);
    // Installing again (as a new start does) replaces the connections instead of adding to them.
    harness.controller->observeCaptureLifecycle();
    EXPECT_EQ(power.wakeReceivers(), 1);
    EXPECT_EQ(harness.model->session().captureObservers.size(), 2);
    harness.stop();
    harness.start();
    EXPECT_EQ(power.wakeReceivers(), 1);
    EXPECT_EQ(power.sleepReceivers(), 1);
    Q_EMIT power.willSleep();
    drainEventLoop();
    EXPECT_TRUE(harness.model->session().captureSleeping);
    harness.stop();
    // Stopping the session clears the sleeping flag set before it.
    EXPECT_FALSE(harness.model->session().captureSleeping);
}

TEST(SessionCaptureRecoveryTest, FailedAttemptsWaitAfterTheFailedCaptureStoppedThenTheSessionStops)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    std::vector<std::shared_ptr<AsyncEvent>> stopGates;
    // Every capture after the first cannot select its source; each holds its stop until released.
    harness.prepareCapture = [&harness, &stopGates](ScriptedCapture& capture) {
        // The first capture is created while the list is still empty, so it starts normally; every
        // later one fails to select its source.
        if (harness.captures.empty())
            return;
        capture.selectFailure = QStringLiteral("no source");
        capture.stopGate = std::make_shared<AsyncEvent>();
        stopGates.push_back(capture.stopGate);
    };
    harness.start();
    ASSERT_TRUE(harness.model->running());
    // Seeds a live history entry so the test can check that the failure marks it failed.
    harness.history->accept(QStringLiteral("1"), QStringLiteral("你好"), true, 1772359200.0);
    const std::optional<QUuid> live = harness.history->activeID();
    ASSERT_TRUE(live.has_value());

    harness.controller->recoverCapture(QStringLiteral("stream_stopped"));
    drainEventLoop();
    ASSERT_EQ(harness.captures.size(), 2u);
    // Attempt 1 failed; its capture is being stopped, and the next attempt waits for that first.
    EXPECT_EQ(harness.captures[1]->stopCalls, 1);
    EXPECT_TRUE(recoveryWaits(harness.sleeper).empty());
    stopGates[0]->fire();
    drainEventLoop();
    EXPECT_EQ(recoveryWaits(harness.sleeper), std::vector<double> { 1.0 });
    harness.advance(0.9);
    EXPECT_EQ(harness.captures.size(), 2u);
    harness.advance(0.1);
    ASSERT_EQ(harness.captures.size(), 3u);

    stopGates[1]->fire();
    drainEventLoop();
    // The second wait is 2 s: the waits so far are 1 s and then 2 s.
    EXPECT_EQ(recoveryWaits(harness.sleeper), (std::vector<double> { 1.0, 2.0 }));
    harness.advance(1.9);
    EXPECT_EQ(harness.captures.size(), 3u);
    harness.advance(0.1);
    ASSERT_EQ(harness.captures.size(), 4u);
    // The stop after the third failure stops its capture and waits for that.
    stopGates[2]->fire();
    // The session stop finishes only after the third failed capture's stop is released, so running
    // and busy both end here.
    ASSERT_TRUE(runUntil([&harness] { return !harness.model->running() && !harness.model->busy(); }, 5000));

    AppModel& model = *harness.model;
    EXPECT_EQ(model.status(), failureStatus);
    EXPECT_EQ(model.session().capture, nullptr);
    EXPECT_FALSE(recovering(harness));
    // Four captures in all: the original and one for each of the three attempts.
    EXPECT_EQ(harness.captures.size(), 4u);
    for (const std::shared_ptr<ScriptedCapture>& capture : harness.captures)
        EXPECT_FALSE(capture->started);
    EXPECT_EQ(attemptsOf(harness, "capture_recovery_attempt_failed"), (std::vector<int> { 1, 2, 3 }));
    EXPECT_TRUE(attemptsOf(harness, "capture_recovery_ready").empty());
    const QStringList messages = logMessages(model);
    for (int attempt = 1; attempt <= 3; ++attempt)
        EXPECT_TRUE(messages.contains(QStringLiteral("音频监听恢复未成功（第 %1 次）").arg(attempt)));
    // The stop runs once and stops the provider once, despite three failures.
    EXPECT_EQ(harness.traceEvents().count(QStringLiteral("session_stop")), 1);
    EXPECT_EQ(harness.providers.front()->stopCalls, 1);

    const std::optional<SavedSubtitleSession> saved = harness.history->session(live);
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->outcome, SavedSubtitleSession::Outcome::failed);
    EXPECT_FALSE(harness.history->activeID().has_value());
}

// A stop during the wait before attempt 2, during the source selection or during the start must
// cancel the recovery. Afterwards no capture runs, no third capture is created, no recovery
// reports ready and no sleep is still pending.
TEST(SessionCaptureRecoveryTest, AStopDuringARecoveryLeavesNoCaptureRunning)
{
    enum class Hold { waitBeforeSecondAttempt, selectSource, start };
    struct Case {
        const char* name;
        Hold hold;
        size_t captures;
    };
    const std::vector<Case> cases = {
        { "during the wait before attempt 2", Hold::waitBeforeSecondAttempt, 2 },
        { "while the new capture selects its source", Hold::selectSource, 2 },
        { "while the new capture starts", Hold::start, 2 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        auto gate = std::make_shared<AsyncEvent>();
        harness.prepareCapture = [&harness, &c, gate](ScriptedCapture& capture) {
            if (harness.captures.empty())
                return;
            // A refused start makes attempt 1 fail, so the recovery sits in its 1 s wait when the
            // stop comes.
            if (c.hold == Hold::waitBeforeSecondAttempt)
                capture.startFailure = QStringLiteral("refused");
            else if (c.hold == Hold::selectSource)
                capture.selectGate = gate;
            else
                capture.startGate = gate;
        };
        harness.start();
        harness.controller->recoverCapture(QStringLiteral("stream_stopped"));
        drainEventLoop();
        if (c.hold == Hold::waitBeforeSecondAttempt) {
            ASSERT_EQ(recoveryWaits(harness.sleeper), std::vector<double> { 1.0 });
        }

        harness.stop();
        EXPECT_FALSE(harness.model->running());
        EXPECT_FALSE(recovering(harness));
        // Releasing the gate after the stop checks that the held step cannot bring a capture back.
        gate->fire();
        drainEventLoop();
        // Advancing 10 s passes any wait that was left, so a surviving attempt would show up as a
        // third capture.
        harness.advance(10.0);

        EXPECT_EQ(harness.captures.size(), c.captures);
        for (const std::shared_ptr<ScriptedCapture>& capture : harness.captures)
            EXPECT_FALSE(capture->started);
        EXPECT_EQ(harness.model->session().capture, nullptr);
        EXPECT_EQ(harness.model->status(), QStringLiteral("已停止"));
        EXPECT_TRUE(attemptsOf(harness, "capture_recovery_ready").empty());
        EXPECT_EQ(harness.sleeper.pendingCount(), 0u);
    }
}

// After a recovery, the status describes the session's next step: waiting for sound, silence
// pause, translating when already connected, or connecting while the provider connection is held.
TEST(SessionCaptureRecoveryTest, TheStatusAfterARecoveryTellsWhatTheSessionDoesNext)
{
    struct Case {
        const char* name;
        AudioSource source;
        std::optional<SourceLanguage> language; // a fixed language connects at the start
        bool holdConnection;
        bool paused;
        QString status;
        QString sourceStatus;
    };
    const QString system = QStringLiteral("正在捕获系统音频");
    const std::vector<Case> cases = {
        { "waiting for sound", AudioSource::system, std::nullopt, false, false, QStringLiteral("等待声音，随后自动继续翻译"), system },
        { "paused, no provider", AudioSource::system, std::nullopt, false, true, QStringLiteral("静音已暂停；有声音自动继续"), system },
        { "paused, connected", AudioSource::chrome, SourceLanguage::english, false, true, QStringLiteral("正在翻译"),
            QStringLiteral("已连接 Chrome 音频") },
        { "connecting", AudioSource::system, SourceLanguage::english, true, false, QStringLiteral("正在连接翻译…"), system },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        AppModel& model = *harness.model;
        model.setSource(c.source);
        if (c.language)
            model.setSourceLanguage(*c.language);
        auto connection = std::make_shared<AsyncEvent>();
        if (c.holdConnection)
            harness.prepareProvider = [connection](ScriptedProvider& provider) { provider.connectGate = connection; };
        // A held connection holds the start too; it runs on beside the recovery.
        QCoro::Task<void> start = harness.controller->start();
        // With a held connection the start never goes idle, so the wait ends when the connecting
        // client exists; otherwise it ends when the model is no longer busy.
        ASSERT_TRUE(runUntil([&model, &c] { return model.running() && (c.holdConnection ? model.session().connectingClient != nullptr : !model.busy()); }, 5000));
        if (c.paused)
            model.setSilencePaused(true);

        harness.controller->recoverCapture(QStringLiteral("stream_stopped"));
        finishRecovery(harness);
        EXPECT_EQ(model.status(), c.status);
        EXPECT_EQ(model.sourceStatus(), c.sourceStatus);
        harness.stop();
        // The held start ends after the stop, while its harness is still there.
        connection->fire();
        drainEventLoop();
        EXPECT_FALSE(model.busy());
    }
}

} // namespace
} // namespace sonvela::test
