// The silence pause: a running session that has been quiet for a while lets its provider go, drains
// it, and connects again when sound returns.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"

#include <algorithm>

namespace sonvela {

namespace {

const QString pausedStatus = QStringLiteral("静音已暂停；有声音自动继续");
// Seconds the drained provider may take to upload what it still holds.
constexpr double drainLimitSeconds = 8.0;
// Seconds to wait after a drained stop for the provider's last sentence.
constexpr double lastSentenceWaitSeconds = 5.0;

} // namespace

void SessionController::pauseForSilenceIfNeeded(const QDateTime& at)
{
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    if (!model.running() || !model.autoPauseOnSilence())
        return;
    const double quiet = static_cast<double>(session.lastAudibleAt.msecsTo(at)) / 1000.0;
    if (quiet < SessionRuntime::silenceTimeout)
        return;
    if (session.contentRecovery.waitingForBoundary() || session.contentRecoveryVisible)
        return;

    if (!session.translator) {
        // The initial silence, or a pause that already ended: nothing to let go.
        if (model.silencePaused() || session.connectingClient || session.recoveryTask.isValid())
            return;
        model.setSilencePaused(true);
        model.setStatus(pausedStatus);
        traceEvent(QStringLiteral("translation_initial_silence_pause"), { { QStringLiteral("silence_ms"), quiet * 1000.0 } });
        return;
    }

    const std::shared_ptr<RealtimeTranslationProvider> provider = std::exchange(session.translator, nullptr);
    model.setSilencePaused(true);
    session.pausingTranslator = provider;
    session.pauseDrainStartedAt = at;
    const double pending = provider->queueSnapshot().pendingMs();
    traceEvent(QStringLiteral("translation_auto_pause"),
        { { QStringLiteral("pending_audio_ms"), pending }, { QStringLiteral("silence_ms"), quiet * 1000.0 } });
    model.setStatus(pausedStatus);
    log(QStringLiteral("持续静音，正在送完剩余音频并等待末句"));

    session.pauseDrainTask.cancel();
    const QPointer<SessionController> self(this);
    session.pauseDrainTask = spawnTask(this, [self, provider, pending](CancellationToken token) {
        return runPauseDrain(self, provider, pending, std::move(token));
    });
}

QCoro::Task<void> SessionController::runPauseDrain(QPointer<SessionController> self,
    std::shared_ptr<RealtimeTranslationProvider> provider, double pendingAtPauseMs, CancellationToken token)
{
    const bool drained = co_await provider->stop(drainLimitSeconds);
    if (!self || !self->m_model || self->m_model->session().pausingTranslator != provider)
        co_return;
    self->traceEvent(QStringLiteral("translation_pause_drain"),
        { { QStringLiteral("drained"), drained }, { QStringLiteral("pending_audio_ms"), provider->queueSnapshot().pendingMs() },
            { QStringLiteral("pending_at_pause_ms"), pendingAtPauseMs } });
    if (drained) {
        // The wait for the last sentence; the session's end cuts it short.
        co_await self->sleep(lastSentenceWaitSeconds, token);
        if (!self || !self->m_model || self->m_model->session().pausingTranslator != provider)
            co_return;
    }
    self->finishSilencePause(provider, false);
}

void SessionController::finishSilencePause(const std::shared_ptr<RealtimeTranslationProvider>& provider, bool serverConfirmed)
{
    if (!m_model)
        return;
    AppModel& model = *m_model;
    SessionRuntime& session = model.session();
    // Four paths may end the same pause; only the first one acts.
    if (!session.pausingTranslator || session.pausingTranslator != provider)
        return;
    const std::shared_ptr<RealtimeTranslationProvider> paused = std::exchange(session.pausingTranslator, nullptr);
    session.pauseDrainStartedAt.reset();
    paused->cancel();
    const bool relay = model.provider() == RealtimeProviderID::sonvela;
    if (relay)
        refreshBalanceLater();

    // Resume at once only when sound came back during the drain and waits in the pre-roll.
    const bool soundRecently = session.lastAudibleAt.msecsTo(now()) < static_cast<qint64>(SessionRuntime::silenceTimeout * 1000);
    if (!model.running() || session.recoveryTask.isValid() || session.preRoll.isEmpty() || !soundRecently)
        return;
    if (relay && !serverConfirmed)
        session.recoveryAttempts = std::max(session.recoveryAttempts, 1);
    const QPointer<SessionController> self(this);
    spawnTask(this, [self](CancellationToken) { return runConnect(self); });
}

} // namespace sonvela
