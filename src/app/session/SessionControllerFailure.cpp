// Translation failures that end the session.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/history/SubtitleHistoryLibrary.h"

namespace sonvela {

void SessionController::handleTranslationFailure(const QString& message)
{
    assertMainThread();
    if (m_model->session().startupFailure)
        return;
    // Reconnecting and the recovery after a content-check refusal are not part of this controller yet:
    // every failure ends the session.
    stopAfterTranslationFailure(message);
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
            message.startsWith(QStringLiteral("本机音频发送队列")) ? QStringLiteral("local_audio_queue")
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
    session.maintenanceTask.cancel();
    session.maintenanceTask = TaskHandle();
    session.pauseDrainTask.cancel();
    session.recoveryTask.cancel();
    session.recoveryTask = TaskHandle();
    if (std::shared_ptr<AudioCaptureSession> capture = std::exchange(session.capture, nullptr)) {
        co_await capture->stop();
        if (!self || !self->m_model)
            co_return;
    }
    self->cancelProviders();
}

} // namespace sonvela
