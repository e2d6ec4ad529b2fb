// Session start: guards, account and provider preconditions, the per-session reset, the capture, the
// history session and the first connection.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "app/session/SessionSlots.h"
#include "core/account/AccountCancellation.h"
#include "core/account/AccountError.h"
#include "core/async/MainThread.h"
#include "core/base/RawValueEnum.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/OnDeviceEngineError.h"
#include "core/session/SourceLanguage.h"

#include <functional>

namespace sonvela {

// Returns without doing anything when there is no model, or when a run is active, or when a start
// or stop holds busy. For the sonvela provider it also returns while the account is restoring. It
// opens the login when there is no account flow or the account is not ready. Only after these
// checks does it claim busy and hand off to runStart.
QCoro::Task<void> SessionController::start()
{
    assertMainThread();
    if (!m_model || m_model->running() || m_model->busy())
        co_return;
    const RealtimeProviderID provider = m_model->provider();
    if (provider == RealtimeProviderID::sonvela) {
        if (m_model->accountRestoring())
            co_return;
        if (!m_options.account || !m_options.account->accountReady()) {
            m_model->setStatus(QStringLiteral("请登录后开始翻译"));
            m_model->setShowingLogin(true);
            co_return;
        }
    }
    // Busy is set before the first wait, so a second call returns at the guard above. The stored
    // token is the one stop() cancels through m_startAttempt.
    m_model->setBusy(true);
    m_startAttempt = CancellationToken();
    co_await runStart(QPointer<SessionController>(this), m_startAttempt);
}

// Runs the start in order: the account check (sonvela only), the per-session reset, the provider
// preconditions, capture selection and its callbacks, then the running state, history and the
// first connection. Each exit after a failure clears busy, either directly, through refuseStart or
// through failCaptureStart. An exit taken because ended() is true leaves busy to the stop that
// cancelled the attempt.
QCoro::Task<void> SessionController::runStart(QPointer<SessionController> self, CancellationToken attempt)
{
    AppModel* model = self->m_model;
    const RealtimeProviderID provider = model->provider();

    // Each wait below ends the attempt when the controller or the model is gone, or when a stop has ended
    // it meanwhile (stop then owns busy and the published state). A std::function, not a lambda: the
    // coroutine's frame (a type with linkage) holds it.
    const std::function<bool()> ended = [&self, &attempt] { return !self || !self->m_model || attempt.isCancelled(); };

    if (provider == RealtimeProviderID::sonvela) {
        const std::shared_ptr<SessionAccountFlow> account = self->m_options.account;
        std::exception_ptr failure;
        try {
            // The exception is held rather than handled inside the catch, so ended() can be
            // checked before any state is touched after the wait.
            co_await account->updateMe(attempt);
        } catch (...) {
            failure = std::current_exception();
        }
        if (ended())
            co_return;
        // The failure is rethrown twice to sort it by type. A cancellation only clears busy. Any
        // other failure sets the status, and an expired session also gets the login prompt.
        if (failure) {
            // A result the account client dropped is no result, not a failure to show.
            try {
                std::rethrow_exception(failure);
            } catch (const AccountCancellation&) {
                model->setBusy(false);
                co_return;
            } catch (...) {
            }
            model->setStatus(describeError(failure));
            try {
                std::rethrow_exception(failure);
            } catch (const AccountError& error) {
                // An expired session resyncs the account state, copies the status just set into
                // the login message and shows the login.
                if (error.kind() == AccountError::Kind::sessionExpired) {
                    account->syncAccountState();
                    model->setLoginMessage(model->status());
                    model->setShowingLogin(true);
                }
            } catch (...) {
            }
            model->setBusy(false);
            co_return;
        }
        account->syncAccountState();
        const std::optional<int64_t> available = account->availableMs();
        // A missing balance counts as none: both nullopt and 0 ms refuse the start here.
        if (!available || *available <= 0) {
            model->setStatus(QStringLiteral("可用翻译时长已用完"));
            model->setBusy(false);
            co_return;
        }
    }

    // The reset comes after the account check. A start refused above therefore keeps the previous
    // session's logs and subtitles on screen.
    self->resetForStart();

    // Provider preconditions.
    if (provider == RealtimeProviderID::tencent) {
        // Trimming makes whitespace-only fields count as empty.
        const QString appID = model->appID().trimmed();
        const QString secretID = model->secretID().trimmed();
        const QString secretKey = model->secretKey().trimmed();
        if (appID.isEmpty() || secretID.isEmpty() || secretKey.isEmpty()) {
            QString message = QStringLiteral("请在设置中配置腾讯云 AppID、SecretID 和 SecretKey");
            // Precedence: a load still in progress wins, then a recorded load failure, then the
            // generic hint about missing credentials.
            if (model->credentialsLoading())
                message = QStringLiteral("正在读取已保存凭证，请稍候");
            else if (const std::optional<QString>& loadFailure = model->credentialLoadFailure())
                message = loadFailure->contains(QStringLiteral("调用方不是正式安装的 Sonvela"))
                    ? QStringLiteral("腾讯云模式请从应用程序文件夹打开 Quillory")
                    : QStringLiteral("读取已保存凭证失败：") + *loadFailure;
            self->refuseStart(message);
            co_return;
        }
        const TencentCredentials credentials { appID, secretID, secretKey };
        // The model's record is read now: its load may have finished since the controller was made.
        if (self->m_options.saveCredentials && model->savedCredentials() != credentials) {
            std::exception_ptr failure;
            try {
                co_await self->m_options.saveCredentials(credentials);
            } catch (...) {
                failure = std::current_exception();
            }
            if (ended())
                co_return;
            if (failure) {
                self->refuseStart(QStringLiteral("保存凭证失败：") + describeError(failure));
                co_return;
            }
            model->setSavedCredentials(credentials);
        }
        // Automatic language detection runs on the device. It needs local speech support and
        // prepared assets before any capture begins.
        if (model->sourceLanguage() == SourceLanguage::automatic) {
            if (!self->onDeviceSpeechAvailable()) {
                self->refuseStart(QStringLiteral("本机不支持自动识别语种；请手动选择语言"));
                co_return;
            }
            model->setStatus(QStringLiteral("正在准备本机离线语音模型；请稍后播放视频…"));
            std::exception_ptr failure;
            try {
                co_await self->prepareDetectionAssets();
            } catch (...) {
                failure = std::current_exception();
            }
            if (ended())
                co_return;
            if (failure) {
                const QString message = QStringLiteral("本机语音模型准备失败：") + onDeviceErrorDescription(failure);
                self->log(message);
                self->refuseStart(message);
                co_return;
            }
        }
    } else if (const std::optional<QString> refusal = model->qwenCredentialRefusal()) {
        self->refuseStart(*refusal);
        co_return;
    }

    // The capture.
    SessionRuntime& session = model->session();
    const AudioSource source = model->source();
    model->setStatus(source == AudioSource::chrome ? QStringLiteral("正在连接 Google Chrome 音频…")
                                                   : QStringLiteral("正在连接系统音频…"));
    // The new capture goes into its slot before the first wait. A stop that arrives during
    // selectSource then finds it and stops it.
    const std::shared_ptr<AudioCaptureSession> capture = session.captureFactory();
    session.capture = capture;
    std::exception_ptr captureFailure;
    QString description;
    try {
        description = co_await capture->selectSource(source);
    } catch (...) {
        captureFailure = std::current_exception();
    }
    if (ended()) {
        // The stop that ended the attempt stopped the capture it found; one it did not find is stopped here.
        if (self && self->m_model && self->m_model->session().capture == capture) {
            self->m_model->session().capture.reset();
            co_await capture->stop();
        }
        co_return;
    }
    // Callbacks start only after the source is selected. A failure in either step falls through to
    // failCaptureStart with the same message prefix.
    if (!captureFailure) {
        model->setSourceStatus(source == AudioSource::chrome ? QStringLiteral("已连接 Chrome 音频")
                                                             : QStringLiteral("正在捕获系统音频"));
        self->log(QStringLiteral("音频来源：") + description);
        try {
            co_await self->startCaptureCallbacks(capture);
        } catch (...) {
            captureFailure = std::current_exception();
        }
        if (ended()) {
            // The capture may have started after the stop stopped it: end it again. Its callbacks find it
            // out of the capture slot and are dropped.
            if (self && self->m_model && self->m_model->session().capture == capture)
                self->m_model->session().capture.reset();
            co_await capture->stop();
            co_return;
        }
    }
    if (captureFailure) {
        co_await failCaptureStart(self, attempt, QStringLiteral("启动失败：") + describeError(captureFailure));
        co_return;
    }

    // From here on the session counts as running, and stop() takes over its teardown.
    model->setRunning(true);
    if (QPointer<SubtitleHistoryLibrary> history = self->m_options.history) {
        if (provider != RealtimeProviderID::sonvela)
            history->switchOwner(QStringLiteral("local"));
        history->begin(model->currentLanguageName(), self->targetLanguageName(), self->nowSeconds());
    }
    // Restarting the quiet clock here means a silence pause measures from capture start, not from
    // an earlier session.
    session.lastAudibleAt = self->now();
    self->prepareLocalVoice();
    self->updateTranslationActivity();
    self->observeCaptureLifecycle();
    self->traceEvent(QStringLiteral("capture_started"),
        { { QStringLiteral("audio_source"), rawValue(source) }, { QStringLiteral("format"), QStringLiteral("pcm_s16le_16000_mono") } });
    // With automatic language the status says it waits for a voice and no translator connects
    // below. Otherwise it says a connection is under way.
    model->setStatus(model->sourceLanguage() == SourceLanguage::automatic ? QStringLiteral("等待人声，随后自动识别语种")
                                                                          : QStringLiteral("正在连接翻译…"));
    self->log(QStringLiteral("采集已启动，目标格式：16 kHz / 单声道 / PCM16"));
    self->startMaintenance();
    // The early preview is for Tencent only, with a fixed source language and the session flag
    // set. It runs as a detached task and does not delay the connection below.
    if (provider == RealtimeProviderID::tencent && session.earlyPreviewEnabled
        && model->sourceLanguage() != SourceLanguage::automatic) {
        spawnTask(self, [self](CancellationToken) { return runEarlyPreview(self); });
    }

    // Only a fixed source language connects now. An automatic one connects later, after detection.
    if (model->sourceLanguage() != SourceLanguage::automatic) {
        co_await self->connectTranslator();
        if (ended())
            co_return;
    }
    // If the connection ended the run without a stop, the diagnostic run is closed as a failed
    // start.
    if (!model->running())
        self->endDiagnosticSession(QStringLiteral("start_failed"));
    model->setBusy(false);
}

QCoro::Task<void> SessionController::runEarlyPreview(QPointer<SessionController> self)
{
    if (self && self->m_model)
        co_await self->connectEarlyPreview();
}

// Returns every per-session field to its starting value and opens a new diagnostic run. The run ID
// must be set before the session_start trace, because traceEvent drops events while
// diagnosticRunID is unset.
void SessionController::resetForStart()
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    session.diagnosticRunID = QUuid::createUuid().toString(QUuid::WithoutBraces);
    session.diagnosticAudioBytes = 0;
    session.healthCapturedBytes = 0;
    session.healthLastCaptureAt.reset();
    session.healthCaptureRMS = 0;
    session.healthConnectionIndex = 0;
    session.lastDiagnosticPacketUptimeMs.reset();
    session.lastDiagnosticPacketCount = 0;
    traceEvent(QStringLiteral("session_start"),
        { { QStringLiteral("audio_source"), rawValue(model.source()) },
            { QStringLiteral("source_language"), rawValue(model.sourceLanguage()) },
            { QStringLiteral("provider"), rawValue(model.provider()) },
            { QStringLiteral("translation_model"), model.currentModelID() }, { QStringLiteral("test_only"), false } });
    session.translationHealth = TranslationHealthMonitor();
    session.contentRecoveryVisible = false;
    clearLocalVoice();
    // The indicator shows connecting from here. refuseStart and failCaptureStart move it on if the
    // start does not get that far.
    model.setActivityState(TranslationActivityState::connecting);
    session.packetCount = 0;
    if (model.latencyDebugEnabled()) {
        model.latencyMonitor().reset();
        model.setLatencySnapshot(model.latencyMonitor().snapshot());
    }
    session.timeline.reset();
    session.contentRecovery.reset();
    session.audioActivity = AudioActivityDetector();
    session.preserveFinalsOnReconnect = false;
    model.setSubtitleHistory({});
    publishSubtitles();
    session.preRoll.clear();
    session.preRollDroppedAudioBytes = 0;
    // A preview left by a session that ended on a failure is ended here.
    cancelAndClear(session.earlyPreview);
    cancelAndClear(session.connectingEarlyPreview);
    session.earlyPreviewBuffer.clear();
    session.earlyPreviewText.reset();
    session.tencentTargetSeen = false;
    session.hasAudibleAudio = false;
    model.setSilencePaused(false);
    model.setDetectedLanguage(std::nullopt);
    session.detectionStartedAt.reset();
    session.detectionFailed = false;
    session.detectionPreview.clear();
    session.cloudSourcePreview.clear();
    session.lastAudibleAt = now();
    model.setLogs({});
    session.startupFailure.reset();
    // A leftover recovery task and a provider still draining from a silence pause are dropped. A
    // drain that finishes later finds pausingTranslator empty, so finishSilencePause does nothing
    // for it.
    session.recoveryTask.cancel();
    session.recoveryTask = TaskHandle();
    if (session.pausingTranslator) {
        session.pausingTranslator->cancel();
        session.pausingTranslator.reset();
    }
    session.recoveryAttempts = 0;
    orderPanelFront();
}

// Ends a start refused before any capture exists. It publishes the message, closes the diagnostic
// run, returns the indicator to idle and clears busy.
void SessionController::refuseStart(const QString& message)
{
    m_model->setStatus(message);
    endDiagnosticSession(QStringLiteral("start_failed"));
    // The reset left the indicator connecting; nothing connects after a refusal.
    m_model->setActivityState(TranslationActivityState::idle);
    m_model->setBusy(false);
}

// Unwinds a start whose capture failed: it cancels maintenance and every provider, stops the
// capture, then marks the run failed in history, health and diagnostics. If a stop cancels the
// attempt while the capture is stopping, the rest is left to that stop.
QCoro::Task<void> SessionController::failCaptureStart(QPointer<SessionController> self, CancellationToken attempt,
    QString message)
{
    AppModel* model = self->m_model;
    SessionRuntime& session = model->session();
    model->setStatus(message);
    self->log(message);
    session.maintenanceTask.cancel();
    session.maintenanceTask = TaskHandle();
    self->cancelProviders();
    // The slot is emptied before stop() is awaited, so packets that arrive meanwhile no longer
    // find this capture.
    if (std::shared_ptr<AudioCaptureSession> capture = session.capture) {
        session.capture.reset();
        co_await capture->stop();
        if (!self || !self->m_model || attempt.isCancelled())
            co_return;
    }
    model->setRunning(false);
    if (self->m_options.history)
        self->m_options.history->finish(SavedSubtitleSession::Outcome::failed, self->nowSeconds());
    self->clearLocalVoice();
    model->setActivityState(TranslationActivityState::failed);
    // Forced, so the failure is logged even when a sample of the same state was taken less than
    // two seconds ago.
    self->recordHealth(HealthDiagnosticLog::Event::failed, true);
    self->endDiagnosticSession(QStringLiteral("start_failed"));
    model->setBusy(false);
}

} // namespace sonvela
