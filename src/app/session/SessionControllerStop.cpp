// Session stop: tears down whatever exists, closes the history session and the diagnostic run, and
// waits until the trace and the health log are written.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "app/session/SessionSlots.h"
#include "core/async/MainThread.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/LanguageDetectionSession.h"

namespace sonvela {

// Acts when a run is active or when busy is set. It can therefore end a start still in progress,
// which is cancelled before the teardown.
QCoro::Task<void> SessionController::stop()
{
    assertMainThread();
    if (!m_model || (!m_model->running() && !m_model->busy()))
        co_return;
    // A start attempt under way ends for good: it sees this after its next wait.
    m_startAttempt.cancel();
    co_await runStop(QPointer<SessionController>(this));
}

void SessionController::cancelProviders()
{
    SessionRuntime& session = m_model->session();
    cancelAndClear(session.translator);
    cancelAndClear(session.connectingClient);
    cancelAndClear(session.detector);
    cancelAndClear(session.connectingDetector);
}

// Publishes the stopped state first, then tears down: tasks, the capture, providers, history,
// subtitles, the account balance and diagnostics. Busy stays set until the trace and health log
// are flushed. After each wait it returns if the controller or model is gone.
QCoro::Task<void> SessionController::runStop(QPointer<SessionController> self)
{
    AppModel* model = self->m_model;
    SessionRuntime& session = model->session();
    const RealtimeProviderID provider = model->provider();
    model->setBusy(true);
    model->setRunning(false);
    self->clearLocalVoice();
    model->setActivityState(TranslationActivityState::idle);
    // Forced, and recorded after the indicator turns idle, so the stop sample always carries the
    // idle state.
    self->recordHealth(HealthDiagnosticLog::Event::stopped, true);
    session.translationHealth = TranslationHealthMonitor();
    session.contentRecoveryVisible = false;
    self->cancelCaptureRecovery();
    session.contentRecovery.reset();
    session.audioActivity = AudioActivityDetector();
    session.preserveFinalsOnReconnect = false;
    model->setSilencePaused(false);
    cancelTask(session.maintenanceTask);
    // The drain task and the pausing provider go first, so a drain that is waiting cannot end the
    // pause and reconnect during the teardown.
    cancelTask(session.pauseDrainTask);
    cancelTask(session.recoveryTask);
    cancelAndClear(session.pausingTranslator);

    // The capture leaves its slot before it is stopped, so its late packets are dropped at once.
    if (std::shared_ptr<AudioCaptureSession> capture = std::exchange(session.capture, nullptr)) {
        co_await capture->stop();
        if (!self || !self->m_model)
            co_return;
    }
    cancelAndClear(session.connectingClient);
    cancelAndClear(session.detector);
    cancelAndClear(session.connectingDetector);
    cancelAndClear(session.earlyPreview);
    cancelAndClear(session.connectingEarlyPreview);
    // The translator leaves its slot before it is stopped, so pendingUploadMs and
    // updateTranslationActivity no longer see it.
    if (std::shared_ptr<RealtimeTranslationProvider> translator = std::exchange(session.translator, nullptr)) {
        co_await translator->stop(std::nullopt);
        if (!self || !self->m_model)
            co_return;
    }
    if (self->m_options.history)
        self->m_options.history->finish(SavedSubtitleSession::Outcome::finished, self->nowSeconds());
    model->setDetectedLanguage(std::nullopt);
    session.detectionStartedAt.reset();
    session.detectionPreview.clear();
    session.cloudSourcePreview.clear();
    session.preRoll.clear();
    session.preRollDroppedAudioBytes = 0;
    session.earlyPreviewBuffer.clear();
    session.earlyPreviewText.reset();
    session.tencentTargetSeen = false;
    session.hasAudibleAudio = false;
    session.timeline.reset();
    self->publishSubtitles();
    self->orderPanelFront();
    model->setStatus(QStringLiteral("已停止"));
    // Only the sonvela provider refreshes the balance. Other providers skip the account entirely.
    if (provider == RealtimeProviderID::sonvela && self->m_options.account) {
        const std::shared_ptr<SessionAccountFlow> account = self->m_options.account;
        co_await account->refreshAccountBalance();
        if (!self || !self->m_model)
            co_return;
    }
    self->log(QStringLiteral("采集已停止"));
    // The run is closed before the flush, so the session_stop event is included in what the flush
    // writes.
    self->endDiagnosticSession(QStringLiteral("user_stop"));
    if (const std::shared_ptr<DiagnosticTrace> trace = self->m_options.trace) {
        co_await trace->flush();
        if (!self || !self->m_model)
            co_return;
    }
    if (const std::shared_ptr<HealthDiagnosticLog> healthLog = self->m_options.healthLog) {
        co_await healthLog->flush();
        if (!self || !self->m_model)
            co_return;
    }
    self->m_model->setBusy(false);
}

} // namespace sonvela
