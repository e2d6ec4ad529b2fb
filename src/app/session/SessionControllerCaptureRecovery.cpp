// Keeping the capture of a running session alive: the packet-gap check, the restart with its attempts,
// and sleep and wake.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/capture/SystemSleepSignals.h"
#include "core/history/SubtitleHistoryLibrary.h"

#include <functional>

namespace sonvela {

namespace {

constexpr double packetGapSeconds = 15.0;
constexpr double restartSpacingSeconds = 30.0;
constexpr int recoveryAttempts = 3;

double secondsBetween(const QDateTime& from, const QDateTime& to)
{
    return static_cast<double>(from.msecsTo(to)) / 1000.0;
}

} // namespace

void SessionController::checkCaptureHealth(const QDateTime& at)
{
    assertMainThread();
    const SessionRuntime& session = m_model->session();
    if (!m_model->running() || session.captureSleeping || !session.capture || session.captureRecoveryTask.isValid())
        return;
    if (secondsBetween(session.lastCapturePacketAt, at) < packetGapSeconds)
        return;
    if (secondsBetween(session.lastCaptureRestartAt, at) < restartSpacingSeconds)
        return;
    recoverCapture(QStringLiteral("audio_callback_gap"));
}

void SessionController::recoverCapture(const QString& reason)
{
    assertMainThread();
    SessionRuntime& session = m_model->session();
    if (!m_model->running() || session.captureSleeping || session.captureRecoveryTask.isValid())
        return;
    m_model->setStatus(QStringLiteral("正在恢复音频监听…"));
    traceEvent(QStringLiteral("capture_recovery_started"), { { QStringLiteral("reason"), reason } });
    log(QStringLiteral("正在重新连接本机音频监听"));
    const QPointer<SessionController> self(this);
    session.captureRecoveryTask
        = spawnTask(this, [self](CancellationToken token) { return runCaptureRecovery(self, std::move(token)); });
}

QCoro::Task<void> SessionController::runCaptureRecovery(QPointer<SessionController> self, CancellationToken token)
{
    // std::functions, not lambdas: the coroutine's frame (a type with linkage) holds them.
    const std::function<bool()> ended = [&self, &token] {
        return !self || !self->m_model || !self->m_model->running() || token.isCancelled();
    };
    // Whether the session still holds `capture` as its capture.
    const std::function<bool(const std::shared_ptr<AudioCaptureSession>&)> holds = [&self](const std::shared_ptr<AudioCaptureSession>& capture) {
        return self && self->m_model && self->m_model->session().capture == capture;
    };

    for (int attempt = 1;; ++attempt) {
        if (ended())
            co_return;

        // Retire the current capture: its late callbacks carry the old generation and are dropped.
        SessionRuntime& retiring = self->m_model->session();
        retiring.captureGeneration = QUuid::createUuid();
        if (const std::shared_ptr<AudioCaptureSession> old = std::exchange(retiring.capture, nullptr)) {
            co_await old->stop();
            if (ended())
                co_return;
        }

        if (attempt > 1) {
            const WaitOutcome waited = co_await self->sleep(attempt - 1, token);
            if (waited == WaitOutcome::cancelled || ended())
                co_return;
        }

        const std::shared_ptr<AudioCaptureSession> capture = self->m_model->session().captureFactory();
        self->m_model->session().capture = capture;
        bool failed = false;
        try {
            co_await capture->selectSource(self->m_model->source());
        } catch (...) {
            failed = true;
        }
        bool abandoned = !failed && (ended() || !holds(capture));
        if (!failed && !abandoned) {
            try {
                co_await self->startCaptureCallbacks(capture);
            } catch (...) {
                failed = true;
            }
            abandoned = !failed && (ended() || !holds(capture));
        }
        // A recovery the session no longer wants stops the capture it made, so that none is left running.
        if (abandoned || (failed && ended())) {
            if (holds(capture))
                self->m_model->session().capture.reset();
            co_await capture->stop();
            co_return;
        }

        if (!failed) {
            AppModel* model = self->m_model;
            SessionRuntime& session = model->session();
            session.captureRecoveryTask = TaskHandle();
            model->setSourceStatus(model->source() == AudioSource::chrome ? QStringLiteral("已连接 Chrome 音频")
                                                                          : QStringLiteral("正在捕获系统音频"));
            if (session.connectingClient || session.recoveryTask.isValid())
                model->setStatus(QStringLiteral("正在连接翻译…"));
            else if (session.translator)
                model->setStatus(QStringLiteral("正在翻译"));
            else if (model->silencePaused())
                model->setStatus(QStringLiteral("静音已暂停；有声音自动继续"));
            else
                model->setStatus(QStringLiteral("等待声音，随后自动继续翻译"));
            self->traceEvent(QStringLiteral("capture_recovery_ready"), { { QStringLiteral("attempt"), attempt } });
            self->log(QStringLiteral("本机音频监听已恢复"));
            co_return;
        }

        // The attempt failed; the error itself is not shown.
        self->traceEvent(QStringLiteral("capture_recovery_attempt_failed"), { { QStringLiteral("attempt"), attempt } });
        self->log(QStringLiteral("音频监听恢复未成功（第 ") + QString::number(attempt) + QStringLiteral(" 次）"));
        if (attempt == recoveryAttempts) {
            // Out of the slot first, so that the stop does not cancel this task while it waits for it.
            self->m_model->session().captureRecoveryTask = TaskHandle();
            if (self->m_options.history)
                self->m_options.history->finish(SavedSubtitleSession::Outcome::failed, self->nowSeconds());
            co_await self->stop();
            if (self && self->m_model)
                self->m_model->setStatus(QStringLiteral("音频监听恢复失败；请检查声音服务器的访问权限或音频来源后重试"));
            co_return;
        }
        // The failed capture stays in the slot and is retired at the top of the next attempt.
    }
}

void SessionController::cancelCaptureRecovery()
{
    SessionRuntime& session = m_model->session();
    session.captureRecoveryTask.cancel();
    session.captureRecoveryTask = TaskHandle();
    session.captureGeneration = QUuid::createUuid();
    for (const QMetaObject::Connection& connection : std::as_const(session.captureObservers))
        QObject::disconnect(connection);
    session.captureObservers.clear();
    session.captureSleeping = false;
}

void SessionController::observeCaptureLifecycle()
{
    assertMainThread();
    SessionRuntime& session = m_model->session();
    for (const QMetaObject::Connection& connection : std::as_const(session.captureObservers))
        QObject::disconnect(connection);
    session.captureObservers.clear();
    session.captureSleeping = false;
    SystemSleepSignals* source = m_options.sleepSignals;
    if (!source)
        return;
    // Queued: each report is handled on a later turn of the event loop, like a task started by it.
    session.captureObservers.append(
        connect(source, &SystemSleepSignals::didWake, this, &SessionController::handleSystemWake, Qt::QueuedConnection));
    session.captureObservers.append(
        connect(source, &SystemSleepSignals::willSleep, this, &SessionController::handleSystemSleep, Qt::QueuedConnection));
}

void SessionController::handleSystemWake()
{
    if (!m_model || !m_model->running())
        return;
    m_model->session().captureSleeping = false;
    recoverCapture(QStringLiteral("system_wake"));
}

void SessionController::handleSystemSleep()
{
    if (!m_model || !m_model->running())
        return;
    m_model->session().captureSleeping = true;
}

} // namespace sonvela
