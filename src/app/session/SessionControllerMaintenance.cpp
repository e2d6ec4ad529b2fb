// The maintenance tick of a running session: the time-driven supervision, four times a second.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"

namespace sonvela {

namespace {

constexpr double tickSeconds = 0.25;
// A silence pause's drain is cut off this long after it began, whatever the provider's stop does.
constexpr qint64 drainTimeoutMs = 15000;
// The on-device language detector pauses after this much quiet ...
constexpr qint64 detectorQuietMs = 8000;
// ... and gives up after running this long while sound keeps coming.
constexpr qint64 detectorGiveUpMs = 60000;

} // namespace

void SessionController::startMaintenance()
{
    SessionRuntime& session = m_model->session();
    session.maintenanceTask.cancel();
    const QPointer<SessionController> self(this);
    session.maintenanceTask
        = spawnTask(this, [self](CancellationToken token) { return runMaintenance(self, std::move(token)); });
}

QCoro::Task<void> SessionController::runMaintenance(QPointer<SessionController> self, CancellationToken token)
{
    while (!token.isCancelled()) {
        if (!self || !self->m_model)
            co_return;
        // A cancelled sleep only ends the wait early; the checks below decide whether the tick goes on.
        co_await self->sleep(tickSeconds, token);
        if (!self || !self->m_model || !self->m_model->running() || token.isCancelled())
            co_return;
        self->runMaintenancePass(self->now());
    }
}

void SessionController::runMaintenancePass(const QDateTime& at)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();

    if (model.provider() == RealtimeProviderID::sonvela && session.contentRecovery.releaseIfTimedOut(uptime()))
        didReleaseContentRecoveryBoundary();

    checkCaptureHealth(at);

    if (session.pausingTranslator && session.pauseDrainStartedAt
        && session.pauseDrainStartedAt->msecsTo(at) >= drainTimeoutMs) {
        traceEvent(QStringLiteral("translation_pause_drain_timeout"), {});
        const std::shared_ptr<RealtimeTranslationProvider> draining = session.pausingTranslator;
        finishSilencePause(draining, false);
    }

    session.timeline.expire(static_cast<double>(at.toMSecsSinceEpoch()) / 1000.0);
    publishSubtitles();

    pauseForSilenceIfNeeded(at);

    const qint64 quietMs = session.lastAudibleAt.msecsTo(at);
    const bool detecting = session.detector || session.connectingDetector || session.detectionStartedAt;
    if (!model.detectedLanguage() && quietMs >= detectorQuietMs && detecting) {
        cancelDetector();
        session.detectionStartedAt.reset();
        model.setStatus(QStringLiteral("静音已暂停语种识别；有声音自动重试"));
        log(QStringLiteral("持续静音，已暂停本机语种识别"));
    }

    if (session.detectionStartedAt && !model.detectedLanguage()
        && session.detectionStartedAt->msecsTo(at) > detectorGiveUpMs && quietMs < detectorQuietMs)
        failDetection(QStringLiteral("一分钟内未能辨认语种；请点重新识别，或停止后手动选择"));

    updateTranslationActivity();
}

} // namespace sonvela
