/*
 * Drives session start and stop through SessionHarness, which wires an AppModel and controller to
 * scripted account, capture and provider doubles and records trace and health rows. Some refusals
 * happen after a diagnostic run has opened and the logs were reset, so they leave a
 * session_start/session_stop pair with reason start_failed. Account refusals come earlier and
 * leave logs, history and trace untouched. AsyncEvent gates hold the account update, source
 * selection, capture start or provider connect at one wait, so a test can issue a second start or
 * a stop mid-start and then release it. A successful start yields one provider as translator and a
 * capture, and stop must tear both down.
 */
#include "support/session/SessionHarness.h"

#include <gtest/gtest.h>

namespace sonvela::test {
namespace {

// QJsonValue::toString gives an empty string when the key is absent or not a string, so a missing
// field compares as empty.
QString field(const QJsonObject& row, const char* key)
{
    return row.value(QLatin1String(key)).toString();
}

TEST(SessionStartTest, RefusalsAfterTheResetCloseTheRunAndLeaveTheIndicatorIdle)
{
    struct Case {
        const char* name;
        RealtimeProviderID provider;
        std::function<void(AppModel&)> setUp;
        QString status;
    };
    // A key of only white space counts as missing. The two Qwen cases differ only in the
    // credential status set, which picks between a still-reading text and a missing-key text.
    const std::vector<Case> cases = {
        { "Tencent key of white space", RealtimeProviderID::tencent,
            [](AppModel& model) {
                model.setAppID(QStringLiteral("1300"));
                model.setSecretID(QStringLiteral("id"));
                model.setSecretKey(QStringLiteral("  \n"));
                model.setSourceLanguage(SourceLanguage::english);
            },
            QStringLiteral("请在设置中配置腾讯云 AppID、SecretID 和 SecretKey") },
        { "Tencent with automatic source", RealtimeProviderID::tencent,
            [](AppModel& model) {
                model.setAppID(QStringLiteral("1300"));
                model.setSecretID(QStringLiteral("id"));
                model.setSecretKey(QStringLiteral("key"));
                model.setSourceLanguage(SourceLanguage::automatic);
            },
            QStringLiteral("本机不支持自动识别语种；请手动选择语言") },
        { "Qwen without a key, still reading", RealtimeProviderID::alibaba, [](AppModel&) {},
            QStringLiteral("正在读取翻译连接信息…") },
        { "Qwen without a key", RealtimeProviderID::alibaba,
            [](AppModel& model) { model.setQwenCredentialStatus(QStringLiteral("未配置")); },
            QStringLiteral("请在设置的高级设置中填写 API Key") },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness(c.provider);
        c.setUp(*harness.model);
        // The seeded line lets the test prove the logs were reset: it must be gone afterwards.
        harness.model->setLogs({ QStringLiteral("earlier") });
        harness.start();

        EXPECT_EQ(harness.model->status(), c.status);
        EXPECT_FALSE(harness.model->busy());
        EXPECT_FALSE(harness.model->running());
        EXPECT_EQ(harness.model->activityState(), TranslationActivityState::idle);
        EXPECT_TRUE(harness.model->logs().isEmpty());
        // No capture object was made, so these refusals come before any audio work.
        EXPECT_TRUE(harness.captures.empty());
        const std::vector<QJsonObject> rows = harness.traceRows();
        EXPECT_EQ(harness.traceEvents(), (QStringList { QStringLiteral("session_start"), QStringLiteral("session_stop") }));
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(field(rows[1], "reason"), QStringLiteral("start_failed"));
        // Both rows carry one session id, so the stop closes the same run the start opened.
        EXPECT_EQ(field(rows[0], "session_id"), field(rows[1], "session_id"));
        EXPECT_EQ(field(rows[0], "provider"), rawValue(c.provider));
    }
}

TEST(SessionStartTest, RelayAccountRefusalsTouchNothingOfThePreviousSession)
{
    struct Case {
        const char* name;
        std::function<void(ScriptedAccount&)> setUp;
        QString status;
        bool showsLogin;
    };
    // A zero balance and a balance with no value give the same text. Only the not-signed-in and
    // expired cases open the login view.
    const std::vector<Case> cases = {
        { "not signed in", [](ScriptedAccount& account) { account.ready = false; }, QStringLiteral("请登录后开始翻译"), true },
        { "no time left", [](ScriptedAccount& account) { account.available = 0; }, QStringLiteral("可用翻译时长已用完"), false },
        { "no balance", [](ScriptedAccount& account) { account.available.reset(); }, QStringLiteral("可用翻译时长已用完"), false },
        { "session expired", [](ScriptedAccount& account) { account.updateFailure = AccountError::sessionExpired(); },
            AccountError::sessionExpired().description(), true },
        { "service failure", [](ScriptedAccount& account) { account.updateFailure = AccountError::message(QStringLiteral("服务繁忙")); },
            QStringLiteral("服务繁忙"), false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        c.setUp(*harness.account);
        // The seeded logs and history must survive, showing that these refusals come before the
        // reset.
        harness.model->setLogs({ QStringLiteral("earlier") });
        harness.model->setSubtitleHistory({ SubtitleRecord { QStringLiteral("a:1"), QStringLiteral("旧"), {} } });
        harness.start();

        EXPECT_EQ(harness.model->status(), c.status);
        EXPECT_EQ(harness.model->showingLogin(), c.showsLogin);
        EXPECT_FALSE(harness.model->busy());
        EXPECT_EQ(harness.model->logs(), QStringList { QStringLiteral("earlier") });
        EXPECT_EQ(harness.model->subtitleHistory().size(), 1);
        // Not even session_start is written, unlike the refusals in the previous test.
        EXPECT_TRUE(harness.traceRows().empty());
        EXPECT_TRUE(harness.captures.empty());
    }
}

// While the account is restoring, start is ignored: the status keeps its idle text and the account
// update is never called. Once restoring ends, the same harness starts normally.
TEST(SessionStartTest, RelayStartWhileTheAccountIsRestoringDoesNothing)
{
    SessionHarness harness;
    harness.model->setAccountRestoring(true);
    harness.start();
    EXPECT_EQ(harness.model->status(), QStringLiteral("准备就绪"));
    EXPECT_EQ(harness.account->updateCalls, 0);
    harness.model->setAccountRestoring(false);
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();
    EXPECT_TRUE(harness.model->running());
    harness.stop();
}

TEST(SessionStartTest, FixedLanguageStartConnectsAndStopWindsEverythingDown)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.start();

    AppModel& model = *harness.model;
    ASSERT_TRUE(model.running());
    EXPECT_FALSE(model.busy());
    ASSERT_EQ(harness.providers.size(), 1u);
    const std::shared_ptr<ScriptedProvider> provider = harness.providers.front();
    EXPECT_EQ(model.session().translator, provider);
    // The initial audio is present but empty, so nothing is pre-rolled; this agrees with
    // pre_roll_audio_ms of 0 in the ready row.
    ASSERT_TRUE(provider->initialAudio.has_value());
    EXPECT_TRUE(provider->initialAudio->isEmpty());
    const RealtimeProviderAuthentication::Sonvela* auth = provider->configuration->authentication.sonvela();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->accessToken, QStringLiteral("access-token"));
    EXPECT_EQ(provider->configuration->targetLanguage, QStringLiteral("zh"));
    EXPECT_EQ(provider->configuration->sourceLanguage, SourceLanguage::english);
    EXPECT_EQ(model.status(), QStringLiteral("正在翻译英语音频"));
    EXPECT_EQ(model.sourceStatus(), QStringLiteral("正在捕获系统音频"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::waiting);
    QStringList messages;
    // section with index 1 drops the text before the first two-space separator, leaving only the
    // message part of each log line.
    for (const QString& line : model.logs())
        messages.append(line.section(QStringLiteral("  "), 1));
    EXPECT_EQ(messages,
        (QStringList { QStringLiteral("音频来源：系统音频"), QStringLiteral("采集已启动，目标格式：16 kHz / 单声道 / PCM16"),
            QStringLiteral("翻译会话已就绪（英语 → 中文，Quillory／") + model.currentModelID() + QStringLiteral("）") }));

    harness.stop();
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.status(), QStringLiteral("已停止"));
    EXPECT_EQ(model.activityState(), TranslationActivityState::idle);
    EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  采集已停止")));
    EXPECT_EQ(provider->stopCalls, 1);
    EXPECT_EQ(harness.captures.front()->stopCalls, 1);
    EXPECT_EQ(model.session().translator, nullptr);
    EXPECT_EQ(model.session().capture, nullptr);
    // A relay session refreshes the account once on stop; the Tencent test below expects zero
    // refreshes.
    EXPECT_EQ(harness.account->refreshCalls, 1);

    const std::vector<QJsonObject> rows = harness.traceRows();
    QStringList events = harness.traceEvents();
    // Activity and publication events are removed, so the comparison checks only the lifecycle
    // order.
    events.removeAll(QStringLiteral("translation_activity"));
    events.removeAll(QStringLiteral("source_preview_published"));
    events.removeAll(QStringLiteral("subtitle_lines_published"));
    EXPECT_EQ(events,
        (QStringList { QStringLiteral("session_start"), QStringLiteral("capture_started"),
            QStringLiteral("translation_connect_started"), QStringLiteral("translation_session_ready"),
            QStringLiteral("session_stop") }));
    const QJsonObject start = rowsOf(rows, QStringLiteral("session_start")).front();
    EXPECT_EQ(field(start, "audio_source"), QStringLiteral("Mac 本机"));
    EXPECT_EQ(field(start, "source_language"), QStringLiteral("en"));
    EXPECT_EQ(field(start, "provider"), QStringLiteral("sonvela"));
    EXPECT_EQ(start.value(QStringLiteral("test_only")), QJsonValue(false));
    EXPECT_EQ(field(rowsOf(rows, QStringLiteral("capture_started")).front(), "format"), QStringLiteral("pcm_s16le_16000_mono"));
    const QJsonObject ready = rowsOf(rows, QStringLiteral("translation_session_ready")).front();
    EXPECT_EQ(ready.value(QStringLiteral("pre_roll_audio_ms")).toDouble(), 0.0);
    EXPECT_EQ(field(ready, "target_language"), QStringLiteral("zh"));
    const QJsonObject stop = rowsOf(rows, QStringLiteral("session_stop")).front();
    EXPECT_EQ(field(stop, "reason"), QStringLiteral("user_stop"));
    // Every row, not just start and stop, carries the start's session id.
    for (const QJsonObject& row : rows)
        EXPECT_EQ(field(row, "session_id"), field(start, "session_id"));

    std::vector<QString> healthEvents;
    for (const QJsonObject& row : harness.healthRows())
        healthEvents.push_back(row.value(QStringLiteral("event")).toString());
    ASSERT_FALSE(healthEvents.empty());
    EXPECT_EQ(healthEvents.back(), QStringLiteral("stopped"));
}

TEST(SessionStartTest, AStartOrStopInProgressRefusesASecondStart)
{
    SessionHarness harness;
    harness.model->setSourceLanguage(SourceLanguage::english);
    harness.prepareCapture = [](ScriptedCapture& capture) { capture.selectGate = std::make_shared<AsyncEvent>(); };
    // The start task is held without being awaited, so the test can act while it waits at source
    // selection.
    auto first = harness.controller->start();
    ASSERT_TRUE(runUntil([&harness] { return harness.captures.size() == 1; }));
    const QString status = harness.model->status();
    const QStringList logs = harness.model->logs();
    // The second start must change nothing: no new capture, and the same status and logs.
    harness.start();
    EXPECT_EQ(harness.captures.size(), 1u);
    EXPECT_EQ(harness.model->status(), status);
    EXPECT_EQ(harness.model->logs(), logs);
    // Firing the gate lets the first start finish, showing that the refused second start did not
    // spoil it.
    harness.captures.front()->selectGate->fire();
    ASSERT_TRUE(runUntil([&harness] { return !harness.model->busy(); }));
    EXPECT_TRUE(harness.model->running());
    harness.stop();
}

TEST(SessionStartTest, StopDuringStartIsFinalAtEveryWait)
{
    enum class Wait { account, sourceSelection, captureStart, connect };
    struct Case {
        const char* name;
        Wait wait;
    };
    const std::vector<Case> cases = { { "account reload", Wait::account }, { "source selection", Wait::sourceSelection },
        { "capture start", Wait::captureStart }, { "provider connect", Wait::connect } };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        harness.model->setSourceLanguage(SourceLanguage::english);
        // One gate is made for each case, but only the wait chosen by the case is given it.
        const auto gate = std::make_shared<AsyncEvent>();
        if (c.wait == Wait::account)
            harness.account->updateGate = gate;
        harness.prepareCapture = [&c, gate](ScriptedCapture& capture) {
            if (c.wait == Wait::sourceSelection)
                capture.selectGate = gate;
            if (c.wait == Wait::captureStart)
                capture.startGate = gate;
        };
        harness.prepareProvider = [&c, gate](ScriptedProvider& provider) {
            if (c.wait == Wait::connect)
                provider.connectGate = gate;
        };
        auto start = harness.controller->start();
        // Running for 50 ms lets the start reach the gated wait before stop is called.
        runFor(50);
        harness.stop();
        // The stopped status is already set before the gate fires, and it must still hold after
        // the start resumes.
        EXPECT_EQ(harness.model->status(), QStringLiteral("已停止"));
        gate->fire();
        runFor(100);

        AppModel& model = *harness.model;
        EXPECT_FALSE(model.running());
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.status(), QStringLiteral("已停止"));
        EXPECT_EQ(model.session().capture, nullptr);
        EXPECT_EQ(model.session().translator, nullptr);
        EXPECT_EQ(model.session().connectingClient, nullptr);
        for (const std::shared_ptr<ScriptedCapture>& capture : harness.captures) {
            EXPECT_FALSE(capture->started);
            // A false return means the capture took no audio after the stop.
            EXPECT_FALSE(capture->deliver(QByteArray(640, '\x10'), 0.1, 1.0));
        }
        for (const std::shared_ptr<ScriptedProvider>& provider : harness.providers)
            EXPECT_GE(provider->cancelCalls, 1);
        EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  采集已停止")));
        const QStringList events = harness.traceEvents();
        // A stop during the account reload comes before the run opens, so no trace rows exist.
        // Later waits must end with exactly one session_stop as the last event.
        if (c.wait == Wait::account) {
            EXPECT_TRUE(events.isEmpty());
        } else {
            EXPECT_EQ(events.count(QStringLiteral("session_stop")), 1);
            EXPECT_EQ(events.last(), QStringLiteral("session_stop"));
        }
        EXPECT_EQ(events.count(QStringLiteral("translation_session_ready")), 0);

        // The next start is a fresh session.
        harness.account->updateGate.reset();
        harness.prepareCapture = nullptr;
        harness.prepareProvider = nullptr;
        harness.start();
        EXPECT_TRUE(model.running());
        harness.stop();
    }
}

TEST(SessionStartTest, ACaptureThatCannotOpenFailsTheStart)
{
    struct Case {
        const char* name;
        bool atSelection;
    };
    // Both the selection failure and the start failure must end the same way, with the same text.
    for (const Case c : { Case { "selection", true }, Case { "start", false } }) {
        SCOPED_TRACE(c.name);
        SessionHarness harness;
        harness.model->setSourceLanguage(SourceLanguage::english);
        harness.prepareCapture = [&c](ScriptedCapture& capture) {
            if (c.atSelection)
                capture.selectFailure = QStringLiteral("声音服务拒绝访问");
            else
                capture.startFailure = QStringLiteral("声音服务拒绝访问");
        };
        harness.start();
        AppModel& model = *harness.model;
        EXPECT_EQ(model.status(), QStringLiteral("启动失败：声音服务拒绝访问"));
        EXPECT_TRUE(model.logs().last().endsWith(QStringLiteral("  启动失败：声音服务拒绝访问")));
        EXPECT_FALSE(model.running());
        EXPECT_FALSE(model.busy());
        EXPECT_EQ(model.activityState(), TranslationActivityState::failed);
        // The capture is stopped once even though it never opened, and no provider is made.
        EXPECT_EQ(harness.captures.front()->stopCalls, 1);
        EXPECT_EQ(model.session().capture, nullptr);
        EXPECT_TRUE(harness.providers.empty());
        const std::vector<QJsonObject> health = harness.healthRows();
        ASSERT_FALSE(health.empty());
        EXPECT_EQ(health.back().value(QStringLiteral("event")).toString(), QStringLiteral("failed"));
        const std::vector<QJsonObject> stops = rowsOf(harness.traceRows(), QStringLiteral("session_stop"));
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(field(stops.front(), "reason"), QStringLiteral("start_failed"));
    }
}

TEST(SessionStopTest, StopOnAnIdleModelChangesNothing)
{
    SessionHarness harness;
    // Stop on an idle model writes no status, logs, trace or health rows.
    harness.stop();
    EXPECT_EQ(harness.model->status(), QStringLiteral("准备就绪"));
    EXPECT_TRUE(harness.model->logs().isEmpty());
    EXPECT_TRUE(harness.traceRows().empty());
    EXPECT_TRUE(harness.healthRows().empty());
}

TEST(SessionStopTest, OnlyRelaySessionsRefreshTheBalance)
{
    SessionHarness harness(RealtimeProviderID::tencent);
    harness.model->setAppID(QStringLiteral("1300"));
    harness.model->setSecretID(QStringLiteral("id"));
    harness.model->setSecretKey(QStringLiteral("key"));
    harness.model->setSourceLanguage(SourceLanguage::japanese);
    harness.start();
    ASSERT_TRUE(harness.model->running());
    // The Tencent path passes the typed key to the provider as Tencent authentication.
    const RealtimeProviderAuthentication::Tencent* auth = harness.providers.front()->configuration->authentication.tencent();
    ASSERT_NE(auth, nullptr);
    EXPECT_EQ(auth->secretKey, QStringLiteral("key"));
    harness.stop();
    EXPECT_EQ(harness.account->refreshCalls, 0);
    // Ending the diagnostic session again after stop leaves a single session_stop row.
    harness.controller->endDiagnosticSession(QStringLiteral("user_stop"));
    EXPECT_EQ(harness.traceEvents().count(QStringLiteral("session_stop")), 1);
}

} // namespace
} // namespace sonvela::test
