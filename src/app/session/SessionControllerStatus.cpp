// The status log, trace events, health samples and the activity state of a session.

#include "app/session/SessionController.h"

#include "app/model/AppModel.h"
#include "core/async/MainThread.h"

#include <QTime>
#include <chrono>

namespace sonvela {

namespace {

// The log keeps only the newest nine lines and drops the oldest first.
constexpr int maximumLogLines = 9;
// Seconds that must pass before a repeat health sample of an unchanged state is recorded.
constexpr double healthSampleInterval = 2.0;
const QString stalledStatus = QStringLiteral("有人声，音频仍在上传；字幕暂未更新");

// Checks run in a fixed order, and the first match wins: failed, idle, content recovery,
// connecting, silence-paused, then connected or awaiting audio depending on whether a translator
// exists. For example, a running session that is silence-paused while a recovery task is valid
// reports connecting.
HealthDiagnosticLog::Phase healthPhase(const AppModel& model)
{
    const SessionRuntime& session = model.session();
    if (model.activityState() == TranslationActivityState::failed)
        return HealthDiagnosticLog::Phase::failed;
    if (!model.running())
        return HealthDiagnosticLog::Phase::idle;
    if (session.contentRecovery.waitingForBoundary() || session.contentRecoveryVisible)
        return HealthDiagnosticLog::Phase::contentRecovery;
    if (session.connectingClient || session.recoveryTask.isValid() || session.captureRecoveryTask.isValid()
        || session.captureSleeping)
        return HealthDiagnosticLog::Phase::connecting;
    if (model.silencePaused())
        return HealthDiagnosticLog::Phase::silencePaused;
    return session.translator ? HealthDiagnosticLog::Phase::connected : HealthDiagnosticLog::Phase::awaitingAudio;
}

} // namespace

void SessionController::log(const QString& message)
{
    assertMainThread();
    // A fixed format renders the digits without the locale.
    QStringList lines = m_model->logs();
    lines.append(QTime::currentTime().toString(QStringLiteral("H:mm:ss")) + QStringLiteral("  ") + message);
    while (lines.size() > maximumLogLines)
        lines.removeFirst();
    m_model->setLogs(lines);
}

bool SessionController::tracing() const
{
    // True only when a trace sink exists and a diagnostic run is open.
    return m_options.trace && m_model->session().diagnosticRunID;
}

// Adds the session ID to every event. It drops events between endDiagnosticSession and the next
// resetForStart.
void SessionController::traceEvent(const QString& event, QVariantMap fields)
{
    const std::optional<QString>& runID = m_model->session().diagnosticRunID;
    if (!m_options.trace || !runID)
        return;
    fields.insert(QStringLiteral("session_id"), *runID);
    m_options.trace->record(event, fields, DiagnosticTrace::Stamp::now());
}

// Counts only the active translator. A provider that is draining during a silence pause has left
// that slot, so it reports 0 here.
double SessionController::pendingUploadMs() const
{
    const std::shared_ptr<RealtimeTranslationProvider>& translator = m_model->session().translator;
    return translator ? translator->queueSnapshot().pendingMs() : 0.0;
}

void SessionController::recordHealth(HealthDiagnosticLog::Event event, bool force)
{
    if (!m_options.healthLog)
        return;
    SessionRuntime& session = m_model->session();
    const double at = uptime();
    const TranslationActivityState state = m_model->activityState();
    // The throttle applies only to unforced calls. With the state unchanged and the last sample at
    // 10.0 s uptime, a call at 11.5 s is skipped and one at 12.0 s is recorded. A state change
    // always records.
    if (!force && session.lastHealthRecordedState == state && session.lastHealthRecordedAt
        && at - *session.lastHealthRecordedAt < healthSampleInterval)
        return;
    session.lastHealthRecordedAt = at;
    session.lastHealthRecordedState = state;

    HealthDiagnosticLog::Sample sample;
    sample.event = event;
    sample.phase = healthPhase(*m_model);
    sample.displayedState = state;
    sample.tier = m_model->qwenModel() == QwenModelChoice::qwen38 ? HealthDiagnosticLog::Tier::advanced
                                                                   : HealthDiagnosticLog::Tier::standard;
    sample.running = m_model->running();
    sample.connectionIndex = session.healthConnectionIndex;
    sample.capturedPackets = session.packetCount;
    // Captured bytes are 16-bit mono at 16 kHz, which is 32 bytes per millisecond. So 64000 bytes
    // give 2000 ms.
    sample.capturedAudioMs = static_cast<double>(session.healthCapturedBytes) * 0.03125;
    if (session.healthLastCaptureAt)
        sample.lastCaptureAgeSeconds = std::max(0.0, at - *session.healthLastCaptureAt);
    sample.captureRMS = session.healthCaptureRMS;
    sample.health = session.translationHealth.snapshot(at, pendingUploadMs());
    const auto wallClock = std::chrono::system_clock::time_point(std::chrono::milliseconds(now().toMSecsSinceEpoch()));
    m_options.healthLog->record(sample, wallClock, at);
}

// Picks the displayed state by the same precedence as healthPhase, with a stored startup failure
// checked first. A connected session takes its state from the health monitor, for example
// receiving or stalled.
void SessionController::updateTranslationActivity()
{
    assertMainThread();
    SessionRuntime& session = m_model->session();
    TranslationActivityState state = TranslationActivityState::waiting;
    if (session.startupFailure)
        state = TranslationActivityState::failed;
    else if (!m_model->running())
        state = TranslationActivityState::idle;
    else if (session.contentRecovery.waitingForBoundary() || session.contentRecoveryVisible)
        state = TranslationActivityState::restricted;
    else if (session.connectingClient || session.recoveryTask.isValid() || session.captureRecoveryTask.isValid()
        || session.captureSleeping)
        state = TranslationActivityState::connecting;
    else if (m_model->silencePaused())
        state = TranslationActivityState::paused;
    else if (!session.translator)
        state = TranslationActivityState::waiting;
    else
        state = session.translationHealth.snapshot(uptime(), pendingUploadMs()).state;

    // On every pass: the light-effect mode also depends on whether a provider is connected.
    m_model->updateAuralumeMode(state);
    // Status and trace change only on a transition. Leaving the stalled state replaces the stalled
    // message, but only if that message is still the current status.
    if (state != m_model->activityState()) {
        m_model->setActivityState(state);
        traceEvent(QStringLiteral("translation_activity"), { { QStringLiteral("state"), rawValue(state) } });
        if (state == TranslationActivityState::stalled)
            m_model->setStatus(stalledStatus);
        else if (m_model->status() == stalledStatus)
            m_model->setStatus(state == TranslationActivityState::receiving ? QStringLiteral("正在翻译")
                                                                           : QStringLiteral("等待字幕更新…"));
    }
    // Compares with the last recorded state, so a change is logged as stateChange and bypasses the
    // two-second throttle.
    const bool unchanged = session.lastHealthRecordedState && *session.lastHealthRecordedState == state;
    recordHealth(unchanged ? HealthDiagnosticLog::Event::sample : HealthDiagnosticLog::Event::stateChange, false);
    // A hidden subtitle panel is brought to the front on every update.
    if (SubtitlePanelControl* panel = m_model->overlay(); panel && !panel->isVisible())
        panel->orderFront();
}

// Safe to call twice: the second call finds no run ID. The ID is cleared after the trace so
// session_stop still carries it.
void SessionController::endDiagnosticSession(const QString& reason)
{
    SessionRuntime& session = m_model->session();
    if (!session.diagnosticRunID)
        return;
    traceEvent(QStringLiteral("session_stop"),
        { { QStringLiteral("reason"), reason }, { QStringLiteral("packet_count"), session.packetCount },
            { QStringLiteral("cumulative_audio_ms"), static_cast<double>(session.diagnosticAudioBytes) * 0.03125 } });
    session.diagnosticRunID.reset();
}

} // namespace sonvela
