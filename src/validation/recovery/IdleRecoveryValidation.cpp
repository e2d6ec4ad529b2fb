/*
 * Runs one fixture-backed session through nineteen ordered steps of long idle stretches, where
 * each step starts from the state the step before left behind. The shared `kind` object is read by
 * the fixture's capture hook whenever the session builds a new capture, so later steps can make
 * recoveries slow or failing. The local sleep-signal source is put into the session's options so
 * the script can raise a wake itself. Checks read the fixture's growing capture and provider lists
 * by index. `run` hands this body to ValidationRun::perform along with the report name and summary
 * strings.
 */
#include "validation/recovery/IdleRecoveryValidation.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "core/capture/SystemSleepSignals.h"
#include "core/recovery/TranslationRecoveryPolicy.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"
#include "validation/harness/ValidationPause.h"

#include <QDateTime>
#include <QJsonObject>

namespace sonvela {

namespace {

// Step 15 feeds this sentence to the provider's failure callback, and step 17 passes it to the
// recovery policy. The quota sentence is used only in step 17.
const QString backlogMessage = QStringLiteral("网络过慢，音频积压过多");
const QString quotaMessage = QStringLiteral("可用翻译时长已用完");

// Polls every 25 ms until the condition holds or 5 s of wall clock pass; ends quietly either way (the
// check after it decides).
QCoro::Task<void> waitUntil(std::function<bool()> condition)
{
    // Wall-clock deadline, so an early exit here is not a failure; the check that follows decides.
    const QDateTime deadline = QDateTime::currentDateTime().addMSecs(5000);
    while (!condition() && QDateTime::currentDateTime() < deadline)
        co_await validationPause(0.025);
}

// Looks at the condition, then after each of up to `sleeps` sleeps, until it holds.
QCoro::Task<void> poll(int sleeps, double seconds, std::function<bool()> condition)
{
    // The condition is tested before the first sleep, so poll(30, 0.1, …) waits at most 3 s and
    // returns at once if the condition already holds.
    for (int i = 0; i < sleeps && !condition(); ++i)
        co_await validationPause(seconds);
}

// The standard packet: 0.1 s of 16 kHz mono PCM16 that is not silent, level 0.1, captured now.
void feed(const std::shared_ptr<ValidationCapture>& capture)
{
    // Skips quietly when the capture has no audio callback set, so feeding a capture is harmless
    // in any state.
    if (capture->audio)
        capture->audio(QByteArray(3200, '\x01'), 0.1, systemUptime());
}

QDateTime secondsAgo(double seconds)
{
    // A negative offset moves the time into the past, e.g. 9 → −9000 ms.
    return QDateTime::currentDateTime().addMSecs(static_cast<qint64>(-seconds * 1000));
}

// What the next capture the model makes is like: the plain factory first, later a delayed one and a
// failing one.
struct CaptureKind {
    // Seconds the next capture's source selection takes; step 18 sets 0.4 to open a stop race.
    double selectDelay = 0;
    // When true, the next capture's selection fails; step 19 uses this to make three recoveries
    // fail.
    bool failSelection = false;
};

QCoro::Task<QJsonObject> checkIdleRecovery(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    // Held by shared_ptr so the prepareCapture lambda, which the fixture keeps, sees the edits in
    // steps 18 and 19.
    auto kind = std::make_shared<CaptureKind>();
    // Declared before the fixture, so it is destroyed after it and the session's pointer to it
    // stays valid for the fixture's lifetime.
    SystemSleepSignals sleepSignals;

    ValidationFixture::Knobs knobs;
    // The checks count providers.size() as the number of cloud connections made, e.g. 2 after the
    // first resume.
    knobs.providerForm = ValidationFixture::ProviderForm::perConnection;
    knobs.emittedFixture = true;
    knobs.connectDelay = 0;
    knobs.drainDelay = 0.05;
    knobs.prepareCapture = [kind](ValidationCapture& capture) {
        capture.selectDelay = kind->selectDelay;
        capture.failSelection = kind->failSelection;
    };
    knobs.adjustSession = [&sleepSignals](SessionController::Options& options) { options.sleepSignals = &sleepSignals; };
    ValidationFixture fixture(run.output().filePath(QStringLiteral("fixture-preferences.json")), std::move(knobs));
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    SessionRuntime& runtime = model.session();
    // These refer to lists the fixture owns and grows, so index n is the nth capture or provider
    // created.
    const auto& captures = fixture.captures();
    const auto& providers = fixture.providers();

    // The session, started by hand on capture 0.
    co_await captures.at(0)->selectSource(model.source());
    // Attach before marking the model running and starting lifecycle observation and maintenance,
    // so maintenance finds a capture in place.
    co_await fixture.attachCapture();
    model.setRunning(true);
    session.observeCaptureLifecycle();
    session.startMaintenance();

    // 1
    feed(captures.at(0));
    std::function<bool()> connected = [&] { return providers.size() == 1 && runtime.translator; };
    co_await waitUntil(connected);
    checks.check(providers.size() == 1 && runtime.translator, QStringLiteral("声音触发翻译连接"));
    // 2
    std::function<bool()> oneRecord = [&] { return model.subtitleHistory().size() == 1; };
    co_await waitUntil(oneRecord);
    checks.check(model.subtitleHistory().size() == 1, QStringLiteral("首次字幕保留为完整记录"));
    // 3
    runtime.lastAudibleAt = secondsAgo(9);
    std::function<bool()> paused = [&] { return model.silencePaused() && !runtime.pausingTranslator; };
    co_await poll(30, 0.1, paused);
    checks.check(model.silencePaused() && !runtime.translator && !runtime.pausingTranslator,
        QStringLiteral("静音八秒后停止云连接且释放旧连接"));
    // 4
    checks.check(providers.at(0)->stopCalls == 1 && providers.size() == 1, QStringLiteral("静音期间不创建额外云连接"));
    // 5
    runtime.lastAudibleAt = secondsAgo(3600);
    Q_EMIT sleepSignals.didWake();
    std::function<bool()> rebuilt = [&] {
        return captures.size() == 2 && captures.at(1)->audio && !runtime.captureRecoveryTask.isValid();
    };
    co_await waitUntil(rebuilt);
    checks.check(captures.size() == 2 && captures.at(0)->stopped, QStringLiteral("长暂停后的屏幕唤醒重建本机监听"));
    // 6
    checks.check(providers.size() == 1 && model.subtitleHistory().size() == 1,
        QStringLiteral("唤醒但仍无声时不扣云额度且保留字幕记录"));
    // 7
    feed(captures.at(1));
    std::function<bool()> resumed = [&] { return providers.size() == 2 && model.subtitleHistory().size() == 2; };
    co_await waitUntil(resumed);
    checks.check(providers.size() == 2 && runtime.translator && model.subtitleHistory().size() == 2,
        QStringLiteral("再次播放自动重连并继续生成字幕"));
    // 8
    const qint64 c8 = runtime.packetCount;
    feed(captures.at(0));
    if (captures.at(0)->failure)
        captures.at(0)->failure();
    co_await validationPause(0.1);
    checks.check(runtime.packetCount == c8 && captures.size() == 2, QStringLiteral("旧采集回调不能污染或重启当前会话"));
    // 9
    if (captures.at(1)->failure) {
        captures.at(1)->failure();
        captures.at(1)->failure();
    }
    std::function<bool()> replaced = [&] { return captures.size() == 3 && !runtime.captureRecoveryTask.isValid(); };
    co_await waitUntil(replaced);
    checks.check(captures.size() == 3 && captures.at(1)->stopped, QStringLiteral("明确采集中断自动恢复且重复报错合并"));
    // 10
    const size_t p0 = providers.size();
    // Aging both the last packet and the last restart by 40 s lets the watchdog fire past its
    // cooldown. Only the capture is rebuilt, with no new provider.
    runtime.lastCapturePacketAt = secondsAgo(40);
    runtime.lastCaptureRestartAt = secondsAgo(40);
    session.checkCaptureHealth(QDateTime::currentDateTime());
    std::function<bool()> watched = [&] { return captures.size() == 4 && !runtime.captureRecoveryTask.isValid(); };
    co_await waitUntil(watched);
    checks.check(captures.size() == 4 && providers.size() == p0, QStringLiteral("无回调看门狗只恢复本机监听"));
    // 11
    runtime.lastCapturePacketAt = secondsAgo(40);
    session.checkCaptureHealth(QDateTime::currentDateTime());
    co_await validationPause(0.1);
    checks.check(captures.size() == 4, QStringLiteral("无回调恢复有三十秒冷却避免重复重建"));
    // 12
    providers.back()->drainDelay = 0.5;
    runtime.lastAudibleAt = secondsAgo(9);
    std::function<bool()> draining = [&] { return runtime.pausingTranslator != nullptr; };
    co_await poll(15, 0.03, draining);
    checks.check(runtime.pausingTranslator != nullptr, QStringLiteral("构造旧连接尚未收尾的恢复场景"));
    feed(captures.at(3));
    // 13
    std::function<bool()> reconnected = [&] { return providers.size() == p0 + 1 && runtime.translator; };
    co_await waitUntil(reconnected);
    // At least 3200 bytes means the packet fed during the drain reached the new connection.
    checks.check(providers.size() == p0 + 1 && providers.back()->sentBytes >= 3200,
        QStringLiteral("收尾期间恢复声音也能自动重连并送出缓冲音频"));
    // 14
    providers.back()->drainDelay = 0.5;
    runtime.lastAudibleAt = secondsAgo(9);
    co_await poll(15, 0.03, draining);
    // Pushes the drain start 20 s back, so maintenance must abandon the overdue drain within the
    // 0.28 s pause.
    runtime.pauseDrainStartedAt = secondsAgo(20);
    co_await validationPause(0.28);
    checks.check(!runtime.pausingTranslator, QStringLiteral("异常收尾超过期限不会永久堵住自动继续"));
    // 15
    const size_t q0 = providers.size();
    runtime.lastAudibleAt = QDateTime::currentDateTime();
    feed(captures.back());
    co_await validationPause(0.15);
    const size_t q1 = providers.size();
    if (providers.back()->callbacks && providers.back()->callbacks->onFailure)
        providers.back()->callbacks->onFailure(backlogMessage);
    co_await validationPause(0.1);
    checks.check(runtime.recoveryTask.isValid() && model.running(), QStringLiteral("网络积压中断进入有界自动重连"));
    feed(captures.back());
    co_await validationPause(1.2);
    // 16
    checks.check(providers.size() == q1 + 1 && providers.size() > q0, QStringLiteral("网络积压恢复后重新生成字幕"));
    // 17
    const QString relay = rawValue(RealtimeProviderID::sonvela);
    // The third argument is an attempt number: a backlog at attempt 3 and a quota refusal at
    // attempt 0 must both yield no retry delay.
    checks.check(!TranslationRecoveryPolicy::delay(backlogMessage, relay, 3).has_value()
            && !TranslationRecoveryPolicy::delay(quotaMessage, relay, 0).has_value(),
        QStringLiteral("自动重连有次数上限且不重试额度拒绝"));
    // 18
    kind->selectDelay = 0.4;
    kind->failSelection = false;
    // The recovery's capture selection takes 0.4 s, and the stop lands 0.08 s in, while that
    // selection is still pending.
    session.recoverCapture(QStringLiteral("validation_stop_race"));
    co_await validationPause(0.08);
    co_await session.stop();
    const qint64 c18 = runtime.packetCount;
    feed(captures.back());
    co_await validationPause(0.5);
    checks.check(!model.running() && !runtime.capture && !runtime.captureRecoveryTask.isValid()
            && runtime.packetCount == c18,
        QStringLiteral("手动停止取消恢复且不会被迟到回调重新启动"));
    // 19
    kind->selectDelay = 0;
    kind->failSelection = true;
    model.setRunning(true);
    session.recoverCapture(QStringLiteral("validation_failure"));
    // 3.4 s covers three failed recoveries before the model stops and shows the failure status.
    co_await validationPause(3.4);
    checks.check(!model.running() && model.status().startsWith(QStringLiteral("音频监听恢复失败")),
        QStringLiteral("三次恢复失败后如实报错并停止"));

    // Cloud calls and credential reads are written as fixed values, since the fixture's providers
    // stand in for the network.
    QJsonObject values;
    values.insert(QStringLiteral("passed"), true);
    values.insert(QStringLiteral("capture_instances"), static_cast<int>(captures.size()));
    values.insert(QStringLiteral("translation_sessions"), static_cast<int>(providers.size()));
    values.insert(QStringLiteral("real_cloud_calls"), 0);
    values.insert(QStringLiteral("credentials_read"), false);
    co_return values;
}

} // namespace

ValidationMode IdleRecoveryValidation::mode()
{
    // The flag takes one argument (the output directory), and the failure prefix labels error
    // output.
    return { QStringLiteral("--validate-idle-recovery"), 1, QStringLiteral("暂停恢复验证失败："), run, {} };
}

QCoro::Task<void> IdleRecoveryValidation::run(QStringList arguments)
{
    ValidationRun::Body body = checkIdleRecovery;
    // The summary line is built from the pass prefix and the suffix around the check count.
    ValidationRun::Definition definition { QStringLiteral("idle-recovery-report.json"),
        QStringLiteral("暂停恢复验证通过："), QStringLiteral(" 项，真实云调用 0 次。"), ValidationChecks::credentialErrors() };
    QString directory = arguments.at(0);
    co_await ValidationRun::perform(std::move(definition), std::move(directory), std::move(body));
}

} // namespace sonvela
