// Translation failures: the recovery after a content-check refusal of the relay, the scheduled reconnect,
// and the failures that end the session.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "app/model/SubtitlePanelControl.h"
#include "app/session/SessionSlots.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/base/RawValueEnum.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/recovery/TranslationRecoveryPolicy.h"

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

const QString tooManyContentRefusals = QStringLiteral("短时间内多次内容检查未通过；请切换片段后重试");
const QString localAudioQueuePrefix = QStringLiteral("本机音频发送队列");

} // namespace

void SessionController::handleTranslationFailure(const QString& message)
{
    assertMainThread();
    if (!m_model)
        return;
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (session.startupFailure)
        return;
    // A stop under way: its providers are still in their slots while the capture stops, and what they
    // report while being shut down is no failure of the session.
    if (!model.running() && model.busy())
        return;

    if (model.running() && model.provider() == RealtimeProviderID::sonvela
        && message == ContentRecoveryGate::blockedMessage) {
        beginContentRecovery();
        return;
    }
    if (!model.running()) {
        stopAfterTranslationFailure(message);
        return;
    }
    const std::optional<double> delay
        = TranslationRecoveryPolicy::delay(message, rawValue(model.provider()), session.recoveryAttempts);
    if (!delay) {
        stopAfterTranslationFailure(message);
        return;
    }
    scheduleReconnect(message, *delay);
}

void SessionController::beginContentRecovery()
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (!session.contentRecovery.begin(uptime())) {
        stopAfterTranslationFailure(tooManyContentRefusals);
        return;
    }
    cancelAndClear(session.translator);
    cancelAndClear(session.connectingClient);
    cancelAndClear(session.pausingTranslator);
    session.pauseDrainStartedAt.reset();
    cancelTask(session.recoveryTask);

    // The audio that failed the check goes, and with it every trace of sound before the refusal.
    session.preRoll.clear();
    session.preRollDroppedAudioBytes = 0;
    session.audioActivity = AudioActivityDetector();
    session.hasAudibleAudio = false;
    session.lastAudibleAt = SessionRuntime::distantPast();
    model.setSilencePaused(false);
    session.cloudSourcePreview.clear();

    session.preserveFinalsOnReconnect = true;
    session.timeline.beginSessionKeepingFinals();
    publishSubtitles();

    session.recoveryAttempts = std::max(session.recoveryAttempts, 1);
    session.contentRecoveryVisible = true;
    updateTranslationActivity();

    model.setStatus(QStringLiteral("当前片段暂无法翻译，正在恢复…"));
    log(QStringLiteral("本段内容检查未通过；已丢弃失败缓存，最多等待3秒后接续新音频"));
    traceEvent(QStringLiteral("content_recovery_waiting"),
        { { QStringLiteral("maximum_recoveries"), ContentRecoveryGate::maximumRecoveries },
            { QStringLiteral("window_seconds"), ContentRecoveryGate::recoveryWindow },
            { QStringLiteral("maximum_wait_ms"),
                static_cast<int>(std::lround(ContentRecoveryGate::maximumBoundaryWait * 1000.0)) } });
    if (!session.validationAuthentication)
        refreshBalanceLater();
}

void SessionController::scheduleReconnect(const QString& message, double delay)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    session.recoveryAttempts += 1;
    // A provider draining for a silence pause is left to the pause.
    cancelAndClear(session.translator);
    cancelAndClear(session.connectingClient);

    const QString attempt = QString::number(session.recoveryAttempts);
    model.setStatus(QStringLiteral("翻译连接异常，正在自动重连…（") + attempt + QStringLiteral("）"));
    log(QStringLiteral("翻译连接异常（") + message + QStringLiteral("）；约 ")
        + QString::number(static_cast<qint64>(std::trunc(delay))) + QStringLiteral(" 秒后重新连接"));
    traceEvent(QStringLiteral("translation_recovery_scheduled"),
        { { QStringLiteral("attempt"), session.recoveryAttempts },
            { QStringLiteral("delay_ms"), static_cast<qint64>(delay * 1000.0) } });

    cancelTask(session.recoveryTask);
    const QPointer<SessionController> self(this);
    session.recoveryTask
        = spawnTask(this, [self, delay](CancellationToken token) { return runReconnect(self, delay, token); });
    updateTranslationActivity();
}

QCoro::Task<void> SessionController::runReconnect(QPointer<SessionController> self, double delay,
    CancellationToken token)
{
    if (!self || !self->m_model)
        co_return;
    // A cancelled sleep ends early; the checks below then end the task.
    co_await self->sleep(delay, token);
    if (!self || !self->m_model || !self->m_model->running() || token.isCancelled())
        co_return;
    self->m_model->session().recoveryTask = TaskHandle();
    co_await self->connectTranslator();
}

void SessionController::stopAfterTranslationFailure(const QString& message)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    session.startupFailure = message;
    if (m_options.history)
        m_options.history->finish(SavedSubtitleSession::Outcome::failed, nowSeconds());
    model.setActivityState(TranslationActivityState::failed);
    recordHealth(HealthDiagnosticLog::Event::failed, true);
    clearLocalVoice();
    model.setStatus(QStringLiteral("翻译失败：") + message);
    if (model.provider() == RealtimeProviderID::sonvela)
        refreshBalanceLater();
    log(model.status());
    traceEvent(QStringLiteral("translation_failure"),
        { { QStringLiteral("category"),
            message.startsWith(localAudioQueuePrefix) ? QStringLiteral("local_audio_queue")
                                                      : QStringLiteral("provider_or_transport") } });
    if (!model.running())
        return;
    endDiagnosticSession(QStringLiteral("translation_failure"));
    const QPointer<SessionController> self(this);
    spawnTask(this, [self](CancellationToken) { return runFailureTeardown(self); });
}

QCoro::Task<void> SessionController::runFailureTeardown(QPointer<SessionController> self)
{
    if (!self || !self->m_model)
        co_return;
    AppModel* model = self->m_model;
    SessionRuntime& session = model->session();
    model->setRunning(false);
    self->cancelCaptureRecovery();
    session.contentRecovery.reset();
    session.audioActivity = AudioActivityDetector();
    session.preserveFinalsOnReconnect = false;
    model->setSilencePaused(false);
    cancelTask(session.maintenanceTask);
    cancelTask(session.pauseDrainTask);
    cancelTask(session.recoveryTask);
    // A provider still draining for a silence pause would otherwise keep its connection open: the tick
    // that bounds the drain has just been cancelled.
    cancelAndClear(session.pausingTranslator);
    session.pauseDrainStartedAt.reset();
    if (std::shared_ptr<AudioCaptureSession> capture = std::exchange(session.capture, nullptr)) {
        co_await capture->stop();
        if (!self || !self->m_model)
            co_return;
        // A new start attempt began while the capture stopped: what is in the slots now is its own.
        if (self->m_model->running() || self->m_model->busy())
            co_return;
    }
    cancelAndClear(session.translator);
    cancelAndClear(session.connectingClient);
    self->cancelDetector();
    if (SubtitlePanelControl* panel = self->m_model->overlay())
        panel->orderFront();
}

} // namespace sonvela
