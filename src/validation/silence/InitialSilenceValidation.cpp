/*
 * Checks the session's first silence, before any subtitle or cloud connection exists. Steps 1–4
 * call the pause and activity updates directly with synthetic times; later steps drive the real
 * maintenance loop and feed audio through the capture callback. The first sentence is delivered by
 * hand through the provider's event callback. Two extra fixtures on the same preferences file then
 * check that turning off auto-pause and a visible content recovery each override the initial
 * pause. `run` passes this body to ValidationRun::perform.
 */
#include "validation/silence/InitialSilenceValidation.h"

#include "core/async/AsyncWait.h"
#include "core/base/Uptime.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/TranslationEvent.h"
#include "validation/fixtures/ValidationFixture.h"
#include "validation/harness/ValidationFailure.h"
#include "validation/harness/ValidationRun.h"

#include <QDateTime>
#include <QJsonObject>
#include <QtEndian>

namespace sonvela {

namespace {

const QString timeoutSentence = QStringLiteral("首次静音异步验证超时");

// Polls the condition every 10 ms until it holds or 3 s of wall clock pass; then fails with the
// time-out sentence unless a last look finds it holding.
QCoro::Task<void> waitFor(ValidationRun& run, std::function<bool()> condition)
{
    // Sleeps on the uptime clock with a token that is never cancelled. Unlike the idle-recovery
    // helper, a time-out here is recorded as a failed check.
    const QDateTime deadline = QDateTime::currentDateTime().addMSecs(3000);
    while (!condition() && QDateTime::currentDateTime() < deadline) {
        CancellationToken never;
        const WaitOutcome outcome = co_await sleepFor(0.01, never, WaitClock::uptime);
        if (outcome == WaitOutcome::cancelled)
            throw ValidationFailure::cancellation();
    }
    if (!condition())
        run.checks().fail(timeoutSentence);
}

QByteArray soundingPacket()
{
    // 1600 little-endian samples of 3277, about a tenth of the PCM16 full scale of 32767. That is
    // 0.1 s of audible 16 kHz mono sound.
    QByteArray packet(3200, Qt::Uninitialized);
    for (int i = 0; i < 1600; ++i)
        qToLittleEndian<qint16>(3277, packet.data() + 2 * i);
    return packet;
}

ValidationFixture::Knobs perConnectionKnobs()
{
    ValidationFixture::Knobs knobs;
    knobs.providerForm = ValidationFixture::ProviderForm::perConnection;
    // With the emitter off, no subtitle appears until step 9 sends one through onEvent.
    knobs.emittedFixture = false;
    knobs.connectDelay = 0;
    knobs.drainDelay = 0.05;
    return knobs;
}

QCoro::Task<QJsonObject> checkInitialSilence(ValidationRun& run)
{
    ValidationChecks& checks = run.checks();
    const QString preferences = run.output().filePath(QStringLiteral("fixture-preferences.json"));
    ValidationFixture fixture(preferences, perConnectionKnobs());
    AppModel& model = fixture.model();
    SessionController& session = fixture.session();
    SessionRuntime& runtime = model.session();
    const std::shared_ptr<ValidationCapture> capture = fixture.capture();
    const auto& providers = fixture.providers();
    co_await fixture.attachCapture();

    // 1
    model.setRunning(true);
    // lastAudibleAt is set to the start time, so the offsets that follow measure silence from this
    // moment.
    const QDateTime start = QDateTime::currentDateTime();
    runtime.lastAudibleAt = start;
    session.updateTranslationActivity();
    checks.check(model.activityState() == TranslationActivityState::waiting && animates(model.activityState())
            && providers.empty(),
        QStringLiteral("首次无声等待为环绕绿环，未创建云连接"));
    // 2
    session.pauseForSilenceIfNeeded(start.addMSecs(7999));
    checks.check(!model.silencePaused(), QStringLiteral("不足8秒不会提前暂停"));
    // 3
    session.pauseForSilenceIfNeeded(start.addMSecs(8000));
    session.updateTranslationActivity();
    checks.check(model.silencePaused() && model.activityState() == TranslationActivityState::paused
            && !animates(model.activityState()) && model.subtitleHistory().isEmpty() && !runtime.translator,
        QStringLiteral("未出过字幕、未建云连接，满8秒也进入静止灰环"));
    // 4
    checks.check(model.running() && !capture->stopped && providers.empty()
            && model.status() == QStringLiteral("静音已暂停；有声音自动继续"),
        QStringLiteral("首次暂停保留本机监听，不调用云服务"));
    // 5
    model.setSilencePaused(false);
    runtime.lastAudibleAt = QDateTime::currentDateTime().addSecs(-9);
    session.startMaintenance();
    std::function<bool()> pausedAgain = [&model] {
        return model.silencePaused() && model.activityState() == TranslationActivityState::paused;
    };
    co_await waitFor(run, pausedAgain);
    checks.check(providers.empty() && model.subtitleHistory().isEmpty(),
        QStringLiteral("实际维护循环在首句之前也能触发静音暂停"));
    // 6
    const qint64 packetsBefore = runtime.packetCount;
    if (capture->audio)
        capture->audio(QByteArray(3200, '\0'), 0.0, systemUptime());
    std::function<bool()> counted = [&runtime, packetsBefore] { return runtime.packetCount > packetsBefore; };
    co_await waitFor(run, counted);
    checks.check(model.silencePaused() && providers.empty() && !capture->stopped,
        QStringLiteral("持续静音保持灰环，监听回调继续，不空转创建云连接"));
    // 7
    const QByteArray sounding = soundingPacket();
    if (capture->audio)
        capture->audio(sounding, 0.1, systemUptime());
    std::function<bool()> connected = [&runtime] { return runtime.translator != nullptr; };
    co_await waitFor(run, connected);
    checks.check(!model.silencePaused() && model.running() && providers.size() == 1 && !capture->stopped
            && model.activityState() == TranslationActivityState::waiting && model.subtitleHistory().isEmpty(),
        QStringLiteral("声音恢复自动连接、环绕绿环，不需先出字幕或手动重启"));
    // 8
    checks.check(providers.at(0)->receivedAudio.endsWith(sounding), QStringLiteral("首次唤醒保留开头音频原始字节"));
    // 9
    if (providers.at(0)->callbacks && providers.at(0)->callbacks->onEvent) {
        TranslationSentence first;
        first.id = QStringLiteral("first");
        first.sourceText = QStringLiteral("fixture");
        first.targetText = QStringLiteral("验证字幕");
        first.startTime = 0;
        first.endTime = 100;
        first.isFinal = true;
        first.receivedUptime = systemUptime();
        providers.at(0)->callbacks->onEvent(TranslationEvent::makeSentence(first));
    }
    std::function<bool()> oneSubtitle = [&model] { return model.subtitleHistory().size() == 1; };
    co_await waitFor(run, oneSubtitle);
    session.updateTranslationActivity();
    checks.check(model.activityState() == TranslationActivityState::receiving && !animates(model.activityState()),
        QStringLiteral("收到首句后恢复完整静止绿环"));
    // 10
    runtime.lastAudibleAt = QDateTime::currentDateTime().addSecs(-9);
    std::function<bool()> drained = [&model, &runtime] { return model.silencePaused() && !runtime.pausingTranslator; };
    co_await waitFor(run, drained);
    checks.check(model.activityState() == TranslationActivityState::paused && providers.at(0)->stopCalls == 1
            && providers.size() == 1,
        QStringLiteral("已有字幕的后续静音仍正常灰环并关闭云连接"));
    // 11
    co_await session.stop();
    checks.check(model.activityState() == TranslationActivityState::idle && capture->stopped,
        QStringLiteral("手动停止正常释放本机监听"));
    // 12
    {
        // Scoped so this fixture is destroyed at the closing brace. It reuses the same preferences
        // path, and with auto-pause off, 60 s of silence must leave the state at waiting.
        ValidationFixture second(preferences, perConnectionKnobs());
        AppModel& other = second.model();
        other.setRunning(true);
        other.session().lastAudibleAt = start;
        other.setAutoPauseOnSilence(false);
        second.session().pauseForSilenceIfNeeded(start.addSecs(60));
        second.session().updateTranslationActivity();
        checks.check(!other.silencePaused() && other.activityState() == TranslationActivityState::waiting,
            QStringLiteral("关闭8秒自动暂停时不会改变初始等待"));
    }
    // 13
    {
        ValidationFixture third(preferences, perConnectionKnobs());
        AppModel& other = third.model();
        other.setRunning(true);
        other.session().lastAudibleAt = start;
        // A visible content recovery must win over the 60 s initial silence and show as
        // restricted.
        other.session().contentRecoveryVisible = true;
        third.session().pauseForSilenceIfNeeded(start.addSecs(60));
        third.session().updateTranslationActivity();
        checks.check(!other.silencePaused() && other.activityState() == TranslationActivityState::restricted,
            QStringLiteral("明确内容恢复优先，不被初始静音覆盖"));
    }

    // The main model's stop cancelled its maintenance tick; one turn of the event loop lets that task
    // end before the process does.
    CancellationToken never;
    co_await sleepFor(0.01, never, WaitClock::uptime);

    QJsonObject values;
    values.insert(QStringLiteral("passed"), true);
    values.insert(QStringLiteral("translation_sessions"), static_cast<int>(providers.size()));
    values.insert(QStringLiteral("real_cloud_calls"), 0);
    values.insert(QStringLiteral("keychain_reads"), 0);
    co_return values;
}

} // namespace

ValidationMode InitialSilenceValidation::mode()
{
    // The flag takes one argument, the directory that receives the report.
    return { QStringLiteral("--validate-initial-silence"), 1, QStringLiteral("首次静音验证失败："), run, {} };
}

QCoro::Task<void> InitialSilenceValidation::run(QStringList arguments)
{
    ValidationRun::Body body = checkInitialSilence;
    ValidationRun::Definition definition { QStringLiteral("initial-silence-report.json"),
        QStringLiteral("首次静音验证通过："), QStringLiteral("项，首次等待、维护循环、自动唤醒与后续静音均通过。"),
        ValidationChecks::credentialErrors() };
    QString directory = arguments.at(0);
    co_await ValidationRun::perform(std::move(definition), std::move(directory), std::move(body));
}

} // namespace sonvela
