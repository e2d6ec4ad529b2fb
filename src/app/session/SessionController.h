#pragma once

#include "app/session/SessionAccountFlow.h"
#include "core/async/AsyncWait.h"
#include "core/async/CancellationToken.h"
#include "core/diagnostics/DiagnosticTrace.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "core/session/TencentCredentials.h"
#include "core/session/TranslationEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>
#include <QCoroTask>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class AppModel;
class AudioCaptureSession;
class SubtitleHistoryLibrary;
class SystemSleepSignals;
struct LocalLanguageCandidate;
class EarlyPreviewSession;
class LanguageDetectionSession;

// Runs one translation session of the application model from start to stop: the preconditions, the
// per-session reset, the capture and its packets, the provider connection and its reports, the subtitle
// rows and the source preview, the history session, and the status line, status log, activity state,
// health samples and trace events that tell how it goes. Works on the model's published state and on
// its SessionRuntime; main thread only.
//
// start and stop report only through the model's published state. busy guards a second start; stop
// also ends a start attempt that is still under way, for good: the attempt sees its token cancelled
// after its next wait and undoes what it made since.
class SessionController : public QObject {
    Q_OBJECT
public:
    struct Options {
        // The signed-in account; required for sessions of the maker's relay.
        std::shared_ptr<SessionAccountFlow> account;
        // The subtitle history; none keeps no history.
        QPointer<SubtitleHistoryLibrary> history;
        // The health log; none writes no health samples.
        std::shared_ptr<HealthDiagnosticLog> healthLog;
        // The developer's trace; none writes no trace events.
        std::shared_ptr<DiagnosticTrace> trace;
        // How a changed Tencent record is saved to the credential store (throws an error with a
        // description). Without a saver nothing is saved. The record last loaded or saved is the model's
        // savedCredentials, read when a start needs it.
        std::function<QCoro::Task<void>(TencentCredentials)> saveCredentials;
        // The ONNX Runtime library and the voice-activity model of the local voice monitor; without them a
        // session runs without one.
        std::optional<QUrl> voiceRuntimeURL;
        std::optional<QUrl> voiceModelURL;
        // Seams for tests; the defaults are the wall clock and the system uptime.
        std::function<QDateTime()> now;
        std::function<double()> uptime;
        // How supervision waits (the tick, drains, reconnect and recovery delays): seconds on the clock
        // that keeps running while the computer sleeps; a cancelled token ends the wait early. The
        // default sleeps on CLOCK_BOOTTIME.
        std::function<QCoro::Task<WaitOutcome>(double, CancellationToken)> sleep;
        // Where the per-sentence latency report goes while latency debugging is on, one line at a time;
        // the default writes it to standard output.
        std::function<void(const QString&)> printLine;

        // ---- Early preview and language detection
        // Whether this computer recognises speech on the device, how the speech models of the language
        // detection are made ready (throws with the description to show), and how an early preview and
        // a language detector are made. Unset: this desktop's on-device speech, which has no recogniser,
        // so the preview and the detection take their unavailable paths.
        std::function<bool()> onDeviceSpeechAvailable;
        std::function<QCoro::Task<void>()> prepareDetectionAssets;
        std::function<std::shared_ptr<EarlyPreviewSession>()> makeEarlyPreview;
        std::function<std::shared_ptr<LanguageDetectionSession>()> makeDetector;

        // ---- Capture recovery, sleep and wake
        // The computer's sleep and wake reports; without a source a session never counts as asleep.
        QPointer<SystemSleepSignals> sleepSignals;
    };

    SessionController(AppModel* model, Options options, QObject* parent = nullptr);
    ~SessionController() override;

    // Starts a session with the model's current choices; never throws.
    QCoro::Task<void> start();
    // Ends the running session, or the start attempt under way, and waits until the trace and the health
    // log are written; never throws.
    QCoro::Task<void> stop();

    // One captured packet on the main thread: counting, trace, content gate, activity, routing.
    void recordPacket(const QByteArray& pcm, double level, std::optional<DiagnosticTrace::Stamp> callbackStamp,
        std::optional<double> capturedAt);
    // Installs the capture callbacks, bound to a new capture generation, and starts the capture. The
    // validation fixtures hand their scripted capture to the model through it.
    QCoro::Task<void> startCaptureCallbacks(std::shared_ptr<AudioCaptureSession> capture);
    // Connects a provider when the session runs without one; failures go to handleTranslationFailure.
    QCoro::Task<void> connectTranslator();
    void handleTranslationEvent(const TranslationEvent& event, bool presentationReceiptAllowed);
    void handleTranslationFailure(const QString& message);
    // Makes (or resets) the session's local voice monitor and starts its preparation; its availability
    // arrives later on the main thread as a forced health row. Nothing without the voice assets.
    void prepareLocalVoice();
    // Recomputes the subtitle rows and the source preview; assigns and traces them only on a change.
    void publishSubtitles();

    // One line of the status log ("H:MM:SS  message"); the newest 9 lines are kept.
    void log(const QString& message);
    // One trace event of the running session, carrying its run identifier as "session_id".
    void traceEvent(const QString& event, QVariantMap fields);
    // Whether traceEvent records anything: callers on the audio path build their fields only then.
    bool tracing() const;
    // One health sample; unforced samples of an unchanged state at most every 2 s.
    void recordHealth(HealthDiagnosticLog::Event event, bool force);
    // Derives the activity state and applies it.
    void updateTranslationActivity();
    // Writes "session_stop" once per run.
    void endDiagnosticSession(const QString& reason);

    // Milliseconds of audio the connected provider has accepted but not uploaded; 0 without one.
    double pendingUploadMs() const;
    // Shows the failure, records it and tears the running session down.
    void stopAfterTranslationFailure(const QString& message);

    // ---- Maintenance tick and silence pause
    // (Re)starts the 250 ms supervision tick of the running session.
    void startMaintenance();
    void pauseForSilenceIfNeeded(const QDateTime& at);
    // Ends a silence pause's drain once, whichever path comes first.
    void finishSilencePause(const std::shared_ptr<RealtimeTranslationProvider>& provider, bool serverConfirmed);

    // ---- Capture health, recovery, sleep and wake
    void checkCaptureHealth(const QDateTime& at);
    // Starts a capture recovery unless one runs.
    void recoverCapture(const QString& reason);
    // (Re)installs the sleep and wake observation of the running session.
    void observeCaptureLifecycle();

    // ---- Early preview and language detection
    QCoro::Task<void> connectEarlyPreview();
    QCoro::Task<void> connectDetector();
    void handleDetectionCandidate(const LocalLanguageCandidate& candidate);
    void retryUncertainSample();
    void failDetection(const QString& message);
    void cancelDetector();

private:
    static QCoro::Task<void> runStart(QPointer<SessionController> self, CancellationToken attempt);
    static QCoro::Task<void> runStop(QPointer<SessionController> self);
    static QCoro::Task<void> runConnect(QPointer<SessionController> self);
    static QCoro::Task<void> runFailureTeardown(QPointer<SessionController> self);
    static QCoro::Task<void> runConnectDetector(QPointer<SessionController> self);
    static QCoro::Task<void> runEarlyPreview(QPointer<SessionController> self);

    // The per-session reset of a start attempt that passed the account checks.
    void resetForStart();
    // The refusal of a start attempt after the reset: status, "session_stop", idle again.
    void refuseStart(const QString& message);
    // A start attempt whose capture could not be opened.
    static QCoro::Task<void> failCaptureStart(QPointer<SessionController> self, CancellationToken attempt,
        QString message);
    void cancelCaptureRecovery();
    void clearLocalVoice();
    void applyPreRollCap(bool active);
    void didReleaseContentRecoveryBoundary();
    RealtimeProviderCallbacks makeCallbacks(const std::shared_ptr<RealtimeTranslationProvider>& provider,
        SourceLanguage language);
    void applyBacklogStatus(double pendingMs, SourceLanguage language);
    void cancelProviders();
    void refreshBalanceLater();
    QString targetLanguageName() const;
    // Brings the subtitle panel to the front when the model has one.
    void orderPanelFront();
    // The per-sentence latency report of a sentence whose rows just changed (latency debugging only).
    void reportSubtitleLatency(const QString& sentenceID);
    // The user-facing description of what a provider, the account, a credential store or a capture threw.
    static QString describeError(std::exception_ptr error);

    QDateTime now() const;
    double nowSeconds() const; // wall clock in seconds since 1970
    double uptime() const;
    QCoro::Task<WaitOutcome> sleep(double seconds, CancellationToken token) const;

    QPointer<AppModel> m_model;
    Options m_options;
    // The start attempt under way; stop cancels it.
    CancellationToken m_startAttempt;

    // ---- Early preview and language detection
    bool onDeviceSpeechAvailable() const;
    QCoro::Task<void> prepareDetectionAssets() const;
    std::shared_ptr<EarlyPreviewSession> makeEarlyPreview() const;
    std::shared_ptr<LanguageDetectionSession> makeDetector() const;

    // ---- Maintenance tick and silence pause
    static QCoro::Task<void> runMaintenance(QPointer<SessionController> self, CancellationToken token);
    // One pass of the tick at `at`, in its fixed order.
    void runMaintenancePass(const QDateTime& at);
    // Drains the provider moved out by a silence pause, then ends the pause unless another path did.
    static QCoro::Task<void> runPauseDrain(QPointer<SessionController> self,
        std::shared_ptr<RealtimeTranslationProvider> provider, double pendingAtPauseMs, CancellationToken token);

    // ---- Capture recovery, sleep and wake
    // Up to three attempts to replace the capture; stops the session when all three fail.
    static QCoro::Task<void> runCaptureRecovery(QPointer<SessionController> self, CancellationToken token);
    void handleSystemSleep();
    void handleSystemWake();

    // ---- Translation failure handling and reconnect
    // The recovery after the relay refused audio in its content check.
    void beginContentRecovery();
    // Drops the failed connection and reconnects after the delay.
    void scheduleReconnect(const QString& message, double delay);
    static QCoro::Task<void> runReconnect(QPointer<SessionController> self, double delay, CancellationToken token);
};

} // namespace sonvela
