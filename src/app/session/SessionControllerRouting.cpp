// The audio path: capture callbacks bound to their capture start, and the per-packet pipeline.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/ondevice/EarlyPreviewSession.h"
#include "core/ondevice/LanguageDetectionSession.h"
#include "core/voice/LocalVoiceMonitor.h"

#include <QCoreApplication>
#include <cmath>

namespace sonvela {

namespace {

constexpr double quietThreshold = 0.0005;
constexpr int64_t packetTraceIntervalMs = 200;
constexpr double idleLookbackSeconds = 2.0;

// Whether a callback of the capture start `generation` of `capture` may still act.
bool isCurrentCapture(const QPointer<SessionController>& self, AppModel* model, const std::weak_ptr<AudioCaptureSession>& capture,
    const QUuid& generation)
{
    if (!self || !model)
        return false;
    const std::shared_ptr<AudioCaptureSession> current = capture.lock();
    return current && current == model->session().capture && model->session().captureGeneration == generation;
}

} // namespace

QCoro::Task<void> SessionController::startCaptureCallbacks(std::shared_ptr<AudioCaptureSession> capture)
{
    SessionRuntime& session = m_model->session();
    const QUuid generation = QUuid::createUuid();
    session.captureGeneration = generation;
    session.lastCapturePacketAt = now();
    session.lastCaptureRestartAt = session.lastCapturePacketAt;

    // The callbacks run on the capture's thread: each hands its arguments to the main thread, where the
    // capture and its start are checked. Posts from one thread keep their order.
    const QPointer<SessionController> self(this);
    const QPointer<AppModel> model(m_model);
    const std::weak_ptr<AudioCaptureSession> weakCapture = capture;
    const bool traced = m_options.trace != nullptr;
    // The capture's handler types, not lambdas: the coroutine's frame (a type with linkage) holds them.
    AudioCaptureSession::AudioHandler onAudio = [self, model, weakCapture, generation, traced](const QByteArray& data, double rms, double at) {
        std::optional<DiagnosticTrace::Stamp> stamp;
        if (traced)
            stamp = DiagnosticTrace::Stamp::now();
        postToMainThread(QCoreApplication::instance(), [self, model, weakCapture, generation, data, rms, at, stamp] {
            if (isCurrentCapture(self, model, weakCapture, generation))
                self->recordPacket(data, rms, stamp, at);
        });
    };
    AudioCaptureSession::DiagnosticHandler onDiagnostic = [self, model, weakCapture, generation](const QString& message) {
        postToMainThread(QCoreApplication::instance(), [self, model, weakCapture, generation, message] {
            if (isCurrentCapture(self, model, weakCapture, generation))
                self->log(message);
        });
    };
    AudioCaptureSession::FailureHandler onFailure = [self, model, weakCapture, generation] {
        postToMainThread(QCoreApplication::instance(), [self, model, weakCapture, generation] {
            if (isCurrentCapture(self, model, weakCapture, generation))
                self->recoverCapture(QStringLiteral("stream_stopped"));
        });
    };
    co_await capture->start(std::move(onAudio), std::move(onDiagnostic), std::move(onFailure));
}

void SessionController::recordPacket(const QByteArray& packet, double level,
    std::optional<DiagnosticTrace::Stamp> callbackStamp, std::optional<double> capturedAt)
{
    assertMainThread();
    AppModel& model = *m_model;
    if (!model.running())
        return;
    SessionRuntime& session = model.session();
    const RealtimeProviderID provider = model.provider();
    const double captureTime = capturedAt.value_or(uptime());

    session.lastCapturePacketAt = now();
    session.packetCount += 1;
    session.healthCapturedBytes += packet.size();
    session.healthLastCaptureAt = uptime();
    session.healthCaptureRMS = std::isfinite(level) ? level : 0.0;

    if (callbackStamp && session.diagnosticRunID) {
        session.diagnosticAudioBytes += packet.size();
        if (!session.lastDiagnosticPacketUptimeMs
            || callbackStamp->uptimeMs - *session.lastDiagnosticPacketUptimeMs >= packetTraceIntervalMs) {
            traceEvent(QStringLiteral("capture_packet"),
                { { QStringLiteral("packet_count"), session.packetCount },
                    { QStringLiteral("packets_since_previous_trace"), session.packetCount - session.lastDiagnosticPacketCount },
                    { QStringLiteral("bytes"), static_cast<qint64>(packet.size()) },
                    { QStringLiteral("cumulative_audio_ms"), static_cast<double>(session.diagnosticAudioBytes) * 0.03125 },
                    { QStringLiteral("callback_epoch_ms"), static_cast<qint64>(callbackStamp->epochMs) },
                    { QStringLiteral("callback_uptime_ms"), static_cast<qint64>(callbackStamp->uptimeMs) },
                    { QStringLiteral("rms"), level } });
            session.lastDiagnosticPacketUptimeMs = callbackStamp->uptimeMs;
            session.lastDiagnosticPacketCount = session.packetCount;
        }
    }

    const bool gateWasWaiting = session.contentRecovery.waitingForBoundary();
    QByteArray pcm = packet;
    if (provider == RealtimeProviderID::sonvela) {
        pcm = session.contentRecovery.filter(packet, captureTime, quietThreshold);
        if (gateWasWaiting && !session.contentRecovery.waitingForBoundary())
            didReleaseContentRecoveryBoundary();
    }
    if (pcm.isEmpty())
        return;
    if (gateWasWaiting)
        level = ContentRecoveryGate::rms(pcm);

    if (session.localVoice)
        session.localVoice->observe(pcm, captureTime);
    const bool active = session.audioActivity.observe(level, pcm.size(), session.translator || session.connectingClient);

    if (session.translator) {
        session.translator->sendAudio(pcm, capturedAt, level);
    } else {
        session.preRoll.append(pcm);
        applyPreRollCap(active);
    }
    if (session.detector)
        session.detector->appendAudio(pcm);
    if (provider == RealtimeProviderID::tencent && session.earlyPreviewEnabled && !session.tencentTargetSeen) {
        if (session.earlyPreview) {
            session.earlyPreview->appendAudio(pcm);
        } else {
            session.earlyPreviewBuffer.append(pcm);
            const qsizetype excess = session.earlyPreviewBuffer.size() - SessionRuntime::earlyPreviewBufferLimit;
            if (excess > 0)
                session.earlyPreviewBuffer.remove(0, excess);
        }
    }

    if (active) {
        if (model.silencePaused())
            model.setSilencePaused(false);
        if (session.pausingTranslator && provider != RealtimeProviderID::sonvela) {
            const std::shared_ptr<RealtimeTranslationProvider> draining = std::exchange(session.pausingTranslator, nullptr);
            draining->cancel();
            traceEvent(QStringLiteral("translation_pause_drain_interrupted"),
                { { QStringLiteral("pending_audio_ms"), draining->queueSnapshot().pendingMs() } });
        }
        session.hasAudibleAudio = true;
        session.lastAudibleAt = now();
        const bool awaitsDetection = provider == RealtimeProviderID::tencent
            && model.sourceLanguage() == SourceLanguage::automatic && !model.detectedLanguage();
        // Tencent with an automatic source waits for the on-device detection: sound starts the detector,
        // never a connection.
        if (awaitsDetection) {
            if (!session.detector && !session.connectingDetector && !session.detectionFailed) {
                const QPointer<SessionController> self(this);
                spawnTask(this, [self](CancellationToken) { return runConnectDetector(self); });
            }
        } else if (!session.translator && !session.connectingClient && !session.recoveryTask.isValid()
            && !(provider == RealtimeProviderID::sonvela && session.pausingTranslator)) {
            const QPointer<SessionController> self(this);
            spawnTask(this, [self](CancellationToken) { return runConnect(self); });
        }
    }

    if (session.packetCount == 1 || session.packetCount % 100 == 0) {
        const qint64 percent = static_cast<qint64>(std::isfinite(level) ? std::trunc(level * 100.0) : 0.0);
        log(QStringLiteral("PCM 持续到达：") + QString::number(session.packetCount) + QStringLiteral(" 包，音量 ")
            + QString::number(percent) + QStringLiteral("%"));
    }
}

QCoro::Task<void> SessionController::runConnect(QPointer<SessionController> self)
{
    if (self && self->m_model)
        co_await self->connectTranslator();
}

QCoro::Task<void> SessionController::runConnectDetector(QPointer<SessionController> self)
{
    if (self && self->m_model)
        co_await self->connectDetector();
}

void SessionController::applyPreRollCap(bool active)
{
    SessionRuntime& session = m_model->session();
    const bool soundSinceDrain = session.pausingTranslator && session.pauseDrainStartedAt
        && session.lastAudibleAt >= *session.pauseDrainStartedAt;
    const bool idle = !active && !session.connectingClient && !session.recoveryTask.isValid() && !soundSinceDrain
        && static_cast<double>(session.lastAudibleAt.msecsTo(now())) / 1000.0 >= idleLookbackSeconds;
    qsizetype cap = SessionRuntime::preRollLimit;
    if (idle)
        cap = SessionRuntime::idleLookbackLimit;
    else if (m_model->provider() == RealtimeProviderID::sonvela
        && (session.recoveryAttempts > 0 || session.pausingTranslator || session.preserveFinalsOnReconnect))
        cap = SessionRuntime::recoveryPreRollLimit;
    const qsizetype excess = session.preRoll.size() - cap;
    if (excess <= 0)
        return;
    session.preRoll.remove(0, excess);
    if (!idle)
        session.preRollDroppedAudioBytes += excess;
}

void SessionController::didReleaseContentRecoveryBoundary()
{
    const ContentRecoveryGate& gate = m_model->session().contentRecovery;
    m_model->setStatus(QStringLiteral("已跳过当前片段，等待后续声音…"));
    QString reason = QStringLiteral("unknown");
    if (gate.boundaryReason() == ContentRecoveryGate::BoundaryReason::quiet)
        reason = QStringLiteral("quiet");
    else if (gate.boundaryReason() == ContentRecoveryGate::BoundaryReason::maximumWait)
        reason = QStringLiteral("maximum_wait");
    traceEvent(QStringLiteral("content_recovery_boundary"),
        { { QStringLiteral("reason"), reason },
            { QStringLiteral("discarded_audio_ms"), static_cast<double>(gate.discardedBytes()) * 0.03125 },
            { QStringLiteral("quiet_boundary_ms"), ContentRecoveryGate::quietBoundaryMs },
            { QStringLiteral("maximum_wait_ms"), 3000 } });
}

} // namespace sonvela
