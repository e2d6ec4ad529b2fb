// Translation failures of a running session: the recovery after a content-check refusal, the scheduled
// reconnects, the failures that end the session, and the reports that must not count as failures.

#include "support/session/SessionHarness.h"

#include "core/recovery/ContentRecoveryGate.h"
#include "support/session/ScriptedLevels.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// blocked is the text the content-check gate treats as a refusal; interrupted is an ordinary
// failure that the relay provider reconnects after.
const QString blocked = ContentRecoveryGate::blockedMessage.toString();
const QString interrupted = QStringLiteral("翻译连接中断，请重试");

// The outcome of the one session in the history, once its writer has caught up.
std::optional<SavedSubtitleSession::Outcome> savedOutcome(SessionHarness& harness)
{
    // Gives nullopt when the history does not reach exactly one session within runUntil's wait, so
    // a comparison with an outcome fails instead of reading an empty list.
    if (!runUntil([&harness] { return harness.history->sessions().size() == 1; }))
        return std::nullopt;
    return harness.history->sessions().front().outcome;
}

bool showsLine(const AppModel& model, const QString& text)
{
    // True when any line on screen contains the text, so a line with more text around it also
    // counts.
    return std::any_of(model.subtitleLines().begin(), model.subtitleLines().end(),
        [&text](const SubtitleLine& line) { return line.text.contains(text); });
}

void useTencentCredentials(AppModel& model)
{
    model.setAppID(QStringLiteral("1300"));
    model.setSecretID(QStringLiteral("id"));
    model.setSecretKey(QStringLiteral("key"));
}

// Starts a session with a fixed source language, which connects at once.
void startConnected(SessionHarness& harness)
{
    // The credentials are set only for the tencent provider; the english source language makes the
    // start connect at once instead of waiting for voice detection.
    if (harness.model->provider() == RealtimeProviderID::tencent)
        useTencentCredentials(*harness.model);
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();
    ASSERT_TRUE(harness.model->running());
    ASSERT_NE(harness.model->session().translator, nullptr);
}

// One packet captured a tenth of a second after the previous one.
void capture(SessionHarness& harness, double level)
{
    // Each packet first moves the clock 0.1 s, so n packets span n × 0.1 s of clock time.
    harness.advance(0.1);
    harness.deliver(packetBytes, level);
}

// Waits until a sleep other than the maintenance tick's is pending, so that advancing the clock reaches it.
bool sleepPending(SessionHarness& harness)
{
    // The maintenance tick always has a sleep pending, so only other sleeps show that a reconnect
    // delay is waiting.
    return runUntil([&harness] { return harness.sleeper.pendingBesidesTickCount() > 0; });
}

// After a content-check recovery: quiet audio releases the gate, then sound connects again. The first
// packet may start exactly where the recovery began (up to the stepped clock's rounding), and be dropped
// with the audio before it: three packets hold the 180 ms of quiet either way.
void recoverWithNewAudio(SessionHarness& harness)
{
    capture(harness, quiet);
    capture(harness, quiet);
    capture(harness, quiet);
    // After the quiet the gate no longer waits for a boundary, and the status says the segment was
    // skipped and later sound is awaited.
    ASSERT_FALSE(harness.model->session().contentRecovery.waitingForBoundary());
    EXPECT_EQ(harness.model->status(), QStringLiteral("已跳过当前片段，等待后续声音…"));
    const size_t before = harness.providers.size();
    // One loud packet is enough to start a new connect, and it makes exactly one new provider.
    capture(harness, loud);
    ASSERT_TRUE(runUntil([&harness] { return harness.model->session().translator != nullptr; }));
    EXPECT_EQ(harness.providers.size(), before + 1);
}

// A capture whose stop waits until the test lets it finish.
class HeldStopCapture final : public AudioCaptureSession {
public:
    // stop() suspends on this event until the test fires it, so a test can act while the session's
    // teardown waits for the capture.
    std::shared_ptr<AsyncEvent> stopGate = std::make_shared<AsyncEvent>();
    bool stopped = false;

    // selectSource answers with the source's raw value and start returns at once, so this capture
    // delivers no audio.
    QCoro::Task<QString> selectSource(AudioSource source) override { co_return rawValue(source); }
    QCoro::Task<void> start(AudioHandler, DiagnosticHandler, FailureHandler) override { co_return; }
    QCoro::Task<void> stop() override
    {
        // A copy of the shared pointer keeps the event alive across the suspension, even if the
        // member is replaced meanwhile.
        const std::shared_ptr<AsyncEvent> gate = stopGate;
        co_await gate->wait(CancellationToken(), 30.0);
        stopped = true;
    }
};

TEST(SessionFailureTest, ContentRefusalsRecoverThreeTimesAndTheFourthWithinAMinuteStops)
{
    SessionHarness harness;
    startConnected(harness);
    AppModel& model = *harness.model;
    // A line, so that the history keeps the session.
    harness.providers.back()->report(sentence(QStringLiteral("0"), QStringLiteral("开场。"), true));
    // Each of the first three refusals drops and cancels the provider, shows the restricted state
    // and keeps the session running; new audio then brings a new provider.
    for (int refusal = 1; refusal <= 3; ++refusal) {
        SCOPED_TRACE(refusal);
        const std::shared_ptr<ScriptedProvider> provider = harness.providers.back();
        provider->fail(blocked);
        EXPECT_EQ(model.status(), QStringLiteral("当前片段暂无法翻译，正在恢复…"));
        EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  本段内容检查未通过；已丢弃失败缓存，最多等待3秒后接续新音频")));
        EXPECT_EQ(model.activityState(), TranslationActivityState::restricted);
        EXPECT_EQ(model.session().translator, nullptr);
        EXPECT_EQ(provider->cancelCalls, 1);
        // Each round leaves the count at 1, because a refusal raises the attempts to one rather
        // than adding to them.
        EXPECT_EQ(model.session().recoveryAttempts, 1);
        EXPECT_TRUE(model.running());
        recoverWithNewAudio(harness);
        EXPECT_FALSE(model.session().contentRecoveryVisible);
    }

    // The fourth refusal within the 60 s window passes the limit of three recoveries, so the
    // session fails and stops.
    harness.providers.back()->fail(blocked);
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：短时间内多次内容检查未通过；请切换片段后重试"));
    // The failure's log line carries the same text as the status.
    EXPECT_EQ(model.logs().last().section(QStringLiteral("  "), 1), model.status());
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    ASSERT_TRUE(runUntil([&model] { return !model.running(); }));

    const std::vector<QJsonObject> rows = harness.traceRows();
    const std::vector<QJsonObject> waiting = rowsOf(rows, "content_recovery_waiting");
    ASSERT_EQ(waiting.size(), 3u);
    // The waiting rows record the gate's limits: three recoveries, a 60 s window and at most 3000
    // ms of waiting.
    EXPECT_EQ(waiting.front().value(QStringLiteral("maximum_recoveries")), QJsonValue(3));
    EXPECT_EQ(waiting.front().value(QStringLiteral("window_seconds")), QJsonValue(60.0));
    EXPECT_EQ(waiting.front().value(QStringLiteral("maximum_wait_ms")), QJsonValue(3000));
    EXPECT_EQ(rowsOf(rows, "translation_failure").size(), 1u);
    // The history keeps the session because of the opening line, with a failed outcome.
    EXPECT_EQ(savedOutcome(harness), SavedSubtitleSession::Outcome::failed);
}

TEST(SessionFailureTest, ARecoveryDropsTheWaitingAudioAndTheDrainAndKeepsTheFinals)
{
    SessionHarness harness;
    startConnected(harness);
    AppModel& model = *harness.model;
    SessionRuntime& session = model.session();
    const std::shared_ptr<ScriptedProvider> first = harness.providers.back();
    first->report(sentence(QStringLiteral("1"), QStringLiteral("第一句。"), true));
    first->report(sentence(QStringLiteral("2"), QStringLiteral("半句"), false));
    ASSERT_TRUE(showsLine(model, QStringLiteral("第一句。")));
    ASSERT_TRUE(showsLine(model, QStringLiteral("半句")));

    // The provider drains for a silence pause while sound waits in the pre-roll.
    session.pausingTranslator = std::exchange(session.translator, nullptr);
    session.pauseDrainStartedAt = harness.clock;
    for (int i = 0; i < 3; ++i)
        capture(harness, loud);
    ASSERT_EQ(session.preRoll.size(), 3 * packetBytes);
    ASSERT_TRUE(session.hasAudibleAudio);
    model.setSilencePaused(true);
    session.cloudSourcePreview = QStringLiteral("source 2");
    const int balanceRefreshes = harness.account->refreshCalls;

    // The draining provider's refusal is a content-check failure of the session.
    first->fail(blocked);
    // The refusal clears the pause and the waiting audio together: the draining provider is
    // cancelled, the pre-roll and its dropped-byte count are emptied, audibility goes back to
    // distantPast, the silence pause is lifted and the cloud preview is cleared.
    EXPECT_EQ(session.pausingTranslator, nullptr);
    EXPECT_EQ(first->cancelCalls, 1);
    EXPECT_FALSE(session.pauseDrainStartedAt);
    EXPECT_TRUE(session.preRoll.isEmpty());
    EXPECT_EQ(session.preRollDroppedAudioBytes, 0);
    EXPECT_FALSE(session.hasAudibleAudio);
    EXPECT_EQ(session.lastAudibleAt, SessionRuntime::distantPast());
    EXPECT_FALSE(model.silencePaused());
    EXPECT_TRUE(session.cloudSourcePreview.isEmpty());
    // The finals stay and the partial is removed; preserveFinalsOnReconnect carries that choice
    // through the next connect.
    EXPECT_TRUE(session.contentRecoveryVisible);
    EXPECT_TRUE(session.preserveFinalsOnReconnect);
    EXPECT_EQ(model.activityState(), TranslationActivityState::restricted);
    EXPECT_TRUE(showsLine(model, QStringLiteral("第一句。")));
    EXPECT_FALSE(showsLine(model, QStringLiteral("半句")));
    // A balance refresh follows the refusal; it is awaited because it does not happen within the
    // fail call.
    EXPECT_TRUE(runUntil([&] { return harness.account->refreshCalls == balanceRefreshes + 1; }));

    // Audio captured before the refusal never reaches the next provider; the finals stay on screen.
    recoverWithNewAudio(harness);
    // The new provider's first audio is under two packets, so the three packets held before the
    // refusal were not passed on.
    EXPECT_LT(harness.providers.back()->initialAudio->size(), 2 * packetBytes);
    // The flag is used up by the reconnect.
    EXPECT_FALSE(session.preserveFinalsOnReconnect);
    EXPECT_TRUE(showsLine(model, QStringLiteral("第一句。")));
    harness.stop();
}

TEST(SessionFailureTest, ARefusalRaisesTheAttemptsToOneAndKeepsAHigherCount)
{
    SessionHarness harness;
    startConnected(harness);
    // Starting from 2, a refusal leaves the count at 2: it raises the attempts to at least one and
    // never lowers them.
    harness.model->session().recoveryAttempts = 2;
    harness.providers.back()->fail(blocked);
    EXPECT_EQ(harness.model->session().recoveryAttempts, 2);
    harness.stop();
}

TEST(SessionFailureTest, ReconnectSchedules)
{
    struct Step {
        QString message;
        // A final sentence is reported before the failure.
        bool finalBefore = false;
        // The delay and the attempt of the reconnect; none when the failure ends the session.
        std::optional<double> delay;
        int attempt = 0;
    };
    struct Case {
        const char* name;
        RealtimeProviderID provider;
        std::vector<Step> steps;
    };
    const QString tencentBusy = QStringLiteral("腾讯云错误 6000：服务繁忙");
    const QString sessionActive = QStringLiteral("此账户已有一个翻译会话在进行");
    // The relay provider waits 1, 2 and 4 s for attempts 1 to 3, and its fourth failure in a row
    // ends the session; a final sentence between failures starts the count over, so the next is
    // attempt 1 after 1 s again. The active-session message and unlisted messages end the session
    // at once. The tencent provider retries once after 1 s and fails on the next failure even
    // after a final, and for it the content-check text is an ordinary failure.
    const std::vector<Case> cases = {
        { "relay: 1, 2 and 4 s, then the fourth failure in a row stops",
            RealtimeProviderID::sonvela,
            { { interrupted, false, 1.0, 1 }, { QStringLiteral("音频发送失败，请重试"), false, 2.0, 2 },
                { interrupted, false, 4.0, 3 }, { interrupted, false, std::nullopt } } },
        { "relay: a final sentence starts the run over",
            RealtimeProviderID::sonvela, { { interrupted, false, 1.0, 1 }, { interrupted, true, 1.0, 1 } } },
        { "relay: an active session elsewhere is retried only after a reconnect",
            RealtimeProviderID::sonvela, { { sessionActive, false, std::nullopt } } },
        { "relay: an unlisted failure stops at once",
            RealtimeProviderID::sonvela, { { QStringLiteral("账户余额不足"), false, std::nullopt } } },
        { "Tencent: once after 1 s, then the next failure stops",
            RealtimeProviderID::tencent, { { tencentBusy, false, 1.0, 1 }, { tencentBusy, true, std::nullopt } } },
        { "Tencent: the relay's content-check text is an ordinary failure",
            RealtimeProviderID::tencent, { { blocked, false, std::nullopt } } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness(c.provider);
        startConnected(harness);
        AppModel& model = *harness.model;
        std::vector<std::pair<int, qint64>> expectedTrace;
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.message.toStdString());
            const std::shared_ptr<ScriptedProvider> provider = harness.providers.back();
            // Each step starts from the provider the previous step's reconnect made.
            ASSERT_EQ(model.session().translator, provider);
            if (step.finalBefore)
                provider->report(sentence(QStringLiteral("1"), QStringLiteral("一句。"), true));
            provider->fail(step.message);
            if (!step.delay) {
                EXPECT_EQ(model.status(), QStringLiteral("翻译失败：") + step.message);
                EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
                EXPECT_TRUE(runUntil([&model] { return !model.running(); }));
                break;
            }
            // The expected trace pairs the attempt with the delay in milliseconds, e.g. 4.0 s
            // gives (3, 4000).
            expectedTrace.emplace_back(step.attempt, static_cast<qint64>(*step.delay * 1000));
            EXPECT_EQ(model.status(), QStringLiteral("翻译连接异常，正在自动重连…（%1）").arg(step.attempt));
            EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  翻译连接异常（") + step.message
                + QStringLiteral("）；约 %1 秒后重新连接").arg(static_cast<int>(*step.delay))));
            EXPECT_EQ(model.activityState(), TranslationActivityState::connecting);
            EXPECT_EQ(model.session().translator, nullptr);
            EXPECT_EQ(provider->cancelCalls, 1);
            // The reconnect waits in the harness sleeper, and the length it asked for must equal
            // the step's delay.
            ASSERT_TRUE(sleepPending(harness));
            EXPECT_EQ(harness.sleeper.requestedBesidesTick().back(), *step.delay);

            // Nothing connects before the delay has passed.
            harness.advance(*step.delay - 0.05);
            EXPECT_EQ(harness.providers.back(), provider);
            harness.advance(0.05);
            ASSERT_TRUE(runUntil([&model] { return model.session().translator != nullptr; }));
            // Once connected, the session no longer holds a recovery task.
            EXPECT_FALSE(model.session().recoveryTask.isValid());
        }
        std::vector<std::pair<int, qint64>> traced;
        // delay_ms is read as a double and cut to an integer before the comparison.
        for (const QJsonObject& row : rowsOf(harness.traceRows(), "translation_recovery_scheduled"))
            traced.emplace_back(row.value(QStringLiteral("attempt")).toInt(),
                static_cast<qint64>(row.value(QStringLiteral("delay_ms")).toDouble()));
        EXPECT_EQ(traced, expectedTrace);
        harness.stop();
    }
}

TEST(SessionFailureTest, AStopDuringTheReconnectWaitEndsTheWaitWithoutConnecting)
{
    SessionHarness harness;
    startConnected(harness);
    harness.providers.back()->fail(interrupted);
    ASSERT_TRUE(sleepPending(harness));
    // The stop ends the pending reconnect sleep, so moving the clock 10 afterwards starts no
    // connect: one provider and one connect-started row remain.
    harness.stop();
    EXPECT_EQ(harness.sleeper.pendingBesidesTickCount(), 0u);
    harness.advance(10);
    runFor(20);
    EXPECT_EQ(harness.providers.size(), 1u);
    EXPECT_EQ(harness.model->status(), QStringLiteral("已停止"));
    EXPECT_EQ(rowsOf(harness.traceRows(), "translation_connect_started").size(), 1u);
}

TEST(SessionFailureTest, AFailureDuringTheWaitReplacesTheScheduledReconnect)
{
    SessionHarness harness;
    startConnected(harness);
    AppModel& model = *harness.model;
    harness.providers.back()->fail(interrupted);
    ASSERT_TRUE(sleepPending(harness));

    // Another path connects during the wait, and that connection fails too.
    harness.prepareProvider = [](ScriptedProvider& provider) { provider.connectFailure = QStringLiteral("翻译服务连接失败"); };
    // The failed direct connect counts as attempt 2 and replaces the waiting reconnect. Two
    // non-tick sleeps were asked for but only one is pending, and the new wait is 2 s: nothing at
    // 1.9, a third provider at 2.0.
    harness.run(harness.controller->connectTranslator());
    // Cleared so that the scheduled reconnect's provider connects normally.
    harness.prepareProvider = {};
    EXPECT_EQ(model.status(), QStringLiteral("翻译连接异常，正在自动重连…（2）"));
    ASSERT_TRUE(runUntil([&harness] { return harness.sleeper.requestedBesidesTick().size() == 2; }));
    runFor(20);
    EXPECT_EQ(harness.sleeper.pendingBesidesTickCount(), 1u);
    EXPECT_EQ(harness.providers.size(), 2u);
    EXPECT_TRUE(model.session().recoveryTask.isValid());

    harness.advance(1.9);
    EXPECT_EQ(harness.providers.size(), 2u);
    harness.advance(0.1);
    ASSERT_TRUE(runUntil([&model] { return model.session().translator != nullptr; }));
    EXPECT_EQ(harness.providers.size(), 3u);
    harness.stop();
}

TEST(SessionFailureTest, ReportsOfProvidersTheSessionLetGoAreNoFailures)
{
    struct Case {
        const char* name;
        // Leads to a report of a provider the session no longer uses; the session's expected state after it.
        std::function<void(SessionHarness&)> provoke;
        bool running;
    };
    const std::vector<Case> cases = {
        { "the provider dropped for a reconnect fails and closes",
            [](SessionHarness& harness) {
                // The first failure schedules the reconnect; later failures and the close of that
                // same dropped provider must be ignored.
                const std::shared_ptr<ScriptedProvider> dropped = harness.providers.back();
                dropped->fail(interrupted);
                ASSERT_TRUE(sleepPending(harness));
                dropped->fail(QStringLiteral("账户余额不足"));
                dropped->report(TranslationEvent::closed());
            },
            true },
        { "the provider dropped by a content-check recovery closes",
            [](SessionHarness& harness) {
                const std::shared_ptr<ScriptedProvider> dropped = harness.providers.back();
                // The refusal drops the provider; its later close and failure must be ignored.
                dropped->fail(blocked);
                dropped->report(TranslationEvent::closed());
                dropped->fail(interrupted);
            },
            true },
        { "a connect that a stop overtook fails afterwards",
            [](SessionHarness& harness) {
                // The reconnect's connect is held at connectGate and set to fail. The stop comes
                // while it waits, and firing the gate afterwards lets the failed connect finish
                // after the session has ended.
                harness.prepareProvider = [](ScriptedProvider& provider) {
                    provider.connectGate = std::make_shared<AsyncEvent>();
                    provider.connectFailure = QStringLiteral("账户余额不足");
                };
                harness.providers.back()->fail(interrupted);
                ASSERT_TRUE(sleepPending(harness));
                harness.advance(1);
                ASSERT_TRUE(runUntil([&harness] { return harness.model->session().connectingClient != nullptr; }));
                const std::shared_ptr<ScriptedProvider> connecting = harness.providers.back();
                harness.stop();
                connecting->connectGate->fire();
                runFor(20);
            },
            false },
        { "the provider fails while a stop waits for the capture",
            [](SessionHarness& harness) {
                // The stop waits on the held capture. Running turns false while the translator is
                // still set, and a failure reported at that moment must be ignored before the
                // capture stop ends and busy clears.
                auto held = std::make_shared<HeldStopCapture>();
                harness.model->session().capture = held;
                const std::shared_ptr<ScriptedProvider> active = harness.providers.back();
                auto stop = harness.controller->stop();
                ASSERT_TRUE(runUntil([&harness] { return !harness.model->running(); }));
                ASSERT_EQ(harness.model->session().translator, active);
                active->fail(QStringLiteral("账户余额不足"));
                held->stopGate->fire();
                ASSERT_TRUE(runUntil([&harness] { return !harness.model->busy(); }));
            },
            false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        startConnected(harness);
        harness.providers.back()->report(sentence(QStringLiteral("0"), QStringLiteral("开场。"), true));
        c.provoke(harness);
        AppModel& model = *harness.model;
        // Whatever the case, the ignored reports leave no trace: no startup failure, no failed
        // status or state, no failure row, and the session saved as finished.
        EXPECT_FALSE(model.session().startupFailure);
        EXPECT_FALSE(model.status().startsWith(QStringLiteral("翻译失败")));
        EXPECT_EQ(model.running(), c.running);
        EXPECT_NE(model.activityState(), TranslationActivityState::failed);
        // At most the one recovery provoked on purpose in the first two cases.
        EXPECT_LE(model.session().recoveryAttempts, 1);
        const std::vector<QJsonObject> rows = harness.traceRows();
        EXPECT_TRUE(rowsOf(rows, "translation_failure").empty());
        EXPECT_LE(rowsOf(rows, "translation_recovery_scheduled").size() + rowsOf(rows, "content_recovery_waiting").size(), 1u);
        if (model.running())
            harness.stop();
        EXPECT_EQ(model.status(), QStringLiteral("已停止"));
        EXPECT_EQ(savedOutcome(harness), SavedSubtitleSession::Outcome::finished);
    }
}

TEST(SessionFailureTest, AFailureAfterTheSessionFailedChangesNothing)
{
    SessionHarness harness;
    startConnected(harness);
    AppModel& model = *harness.model;
    const std::shared_ptr<ScriptedProvider> provider = harness.providers.back();
    provider->fail(QStringLiteral("账户余额不足"));
    const QStringList logs = model.logs();
    // Before and after the teardown.
    harness.controller->handleTranslationFailure(interrupted);
    ASSERT_TRUE(runUntil([&model] { return !model.running(); }));
    harness.controller->handleTranslationFailure(blocked);
    provider->report(TranslationEvent::closed());
    runFor(20);
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：账户余额不足"));
    EXPECT_EQ(model.logs(), logs);
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    EXPECT_FALSE(model.session().recoveryTask.isValid());
    EXPECT_EQ(harness.sleeper.pendingBesidesTickCount(), 0u);
    EXPECT_EQ(harness.providers.size(), 1u);
    EXPECT_EQ(rowsOf(harness.traceRows(), "translation_failure").size(), 1u);
}

TEST(SessionFailureTest, FailureCategories)
{
    // A message beginning with the local-queue words is local_audio_queue; the same words after
    // another prefix count as provider_or_transport, like any other message.
    const std::vector<std::pair<QString, QString>> cases = {
        { QStringLiteral("本机音频发送队列过载，已停止以避免漏句"), QStringLiteral("local_audio_queue") },
        { QStringLiteral("本机音频发送队列状态异常"), QStringLiteral("local_audio_queue") },
        { QStringLiteral("账户余额不足"), QStringLiteral("provider_or_transport") },
        { QStringLiteral("音频发送失败：本机音频发送队列"), QStringLiteral("provider_or_transport") },
    };
    for (const auto& [message, category] : cases) {
        SCOPED_TRACE(message.toStdString());
        SessionHarness harness;
        startConnected(harness);
        harness.providers.back()->fail(message);
        const std::vector<QJsonObject> failures = rowsOf(harness.traceRows(), "translation_failure");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures.front().value(QStringLiteral("category")).toString(), category);
    }
}

TEST(SessionFailureTest, AFailureWhileNotRunningIsShownAndRecordedWithoutATeardown)
{
    SessionHarness harness;
    startConnected(harness);
    harness.providers.back()->report(sentence(QStringLiteral("0"), QStringLiteral("开场。"), true));
    harness.stop();
    AppModel& model = *harness.model;
    const size_t healthRows = harness.healthRows().size();

    // After the stop, a failure still sets startupFailure, the failed status, log line and state,
    // and adds one failed health row. It writes no second stop row, stops the capture no second
    // time and leaves the saved session finished.
    harness.controller->handleTranslationFailure(QStringLiteral("账户余额不足"));
    EXPECT_EQ(model.session().startupFailure, QStringLiteral("账户余额不足"));
    EXPECT_EQ(model.status(), QStringLiteral("翻译失败：账户余额不足"));
    EXPECT_EQ(model.logs().last().section(QStringLiteral("  "), 1), model.status());
    EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
    runFor(20);
    const std::vector<QJsonObject> health = harness.healthRows();
    ASSERT_EQ(health.size(), healthRows + 1);
    EXPECT_EQ(health.back().value(QStringLiteral("event")).toString(), QStringLiteral("failed"));
    EXPECT_EQ(rowsOf(harness.traceRows(), "session_stop").size(), 1u);
    EXPECT_EQ(harness.captures.back()->stopCalls, 1);
    EXPECT_EQ(savedOutcome(harness), SavedSubtitleSession::Outcome::finished);
    EXPECT_FALSE(model.busy());
}

TEST(SessionFailureTest, TheTeardownEndsADrainingProviderAndLeavesANewSessionAlone)
{
    SessionHarness harness;
    startConnected(harness);
    AppModel& model = *harness.model;
    SessionRuntime& session = model.session();
    const std::shared_ptr<ScriptedProvider> draining = harness.providers.back();
    // The first provider is moved into the draining role by hand, as a silence pause would.
    session.pausingTranslator = std::exchange(session.translator, nullptr);
    session.pauseDrainStartedAt = harness.clock;

    // A second provider connects and then fails for good while the first still drains; the teardown
    // waits for the capture.
    harness.run(harness.controller->connectTranslator());
    ASSERT_NE(session.translator, nullptr);
    auto held = std::make_shared<HeldStopCapture>();
    session.capture = held;
    harness.providers.back()->fail(QStringLiteral("账户余额不足"));
    ASSERT_TRUE(runUntil([&model] { return !model.running(); }));
    // The teardown cancels the draining provider once and clears the drain state.
    EXPECT_EQ(draining->cancelCalls, 1);
    EXPECT_EQ(session.pausingTranslator, nullptr);
    EXPECT_FALSE(session.pauseDrainStartedAt);

    // A new session starts before the old capture has stopped.
    harness.start();
    ASSERT_TRUE(model.running());
    const std::shared_ptr<RealtimeTranslationProvider> fresh = session.translator;
    ASSERT_NE(fresh, nullptr);
    held->stopGate->fire();
    ASSERT_TRUE(runUntil([&held] { return held->stopped; }));
    runFor(20);
    EXPECT_EQ(session.translator, fresh);
    EXPECT_EQ(harness.providers.back()->cancelCalls, 0);
    EXPECT_TRUE(model.running());
    harness.stop();
}

} // namespace
} // namespace sonvela::test
