#pragma once

#include "core/async/TaskSpawner.h"
#include "core/audio/AudioActivityDetector.h"
#include "core/capture/AudioCaptureSession.h"
#include "core/health/TranslationActivityState.h"
#include "core/health/TranslationHealthMonitor.h"
#include "core/recovery/ContentRecoveryGate.h"
#include "core/session/RealtimeProviderAuthentication.h"
#include "core/session/RealtimeProviderID.h"
#include "core/session/RealtimeTranslationProvider.h"
#include "core/subtitles/RollingSubtitleTimeline.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class EarlyPreviewSession;
class LanguageDetectionSession;
class LocalVoiceMonitor;
class SubtitleTypesetter;

// How a session creates its capture: a new capture that has not selected a source yet.
using CaptureFactory = std::function<std::shared_ptr<AudioCaptureSession>()>;
// How a connection creates its provider: the selected service and the model identifier of the selected
// provider and tier; a new, unconnected provider.
using ProviderFactory = std::function<std::shared_ptr<RealtimeTranslationProvider>(RealtimeProviderID, QString)>;

// The private state of the application model that exists only to run and supervise one translation
// session: the session's objects in their phases, its buffers, its supervision tasks, its health and
// diagnostic counters and its constants. Main thread only. Every optional object reference is cleared
// right after its object is cancelled or stopped, so a late callback of that object finds it gone;
// roles are compared by object identity.
struct SessionRuntime {
    // Seconds of quiet after which the silence pause begins.
    static constexpr double silenceTimeout = 8.0;
    // Pre-roll bytes (200 ms) kept after 2 s of quiet while no connection or reconnect is pending.
    static constexpr qsizetype idleLookbackLimit = 6400;
    // Pre-roll bytes (2 s) kept while no provider is connected.
    static constexpr qsizetype preRollLimit = 64000;
    // Pre-roll bytes (8 s) for the maker's relay while it reconnects, drains or keeps its finals.
    static constexpr qsizetype recoveryPreRollLimit = 256000;
    // Bytes (4 s) of audio kept for the early preview while it starts.
    static constexpr qsizetype earlyPreviewBufferLimit = 128000;

    // The first instant of the calendar: the time of "never" for the wall-clock fields below.
    static QDateTime distantPast();

    SessionRuntime(std::shared_ptr<const SubtitleTypesetter> typesetter, bool earlyPreviewEnabled);

    qint64 packetCount = 0;

    std::shared_ptr<AudioCaptureSession> capture;
    CaptureFactory captureFactory;
    QUuid captureGeneration = QUuid::createUuid();
    TaskHandle captureRecoveryTask;
    QList<QMetaObject::Connection> captureObservers; // sleep and wake observation
    bool captureSleeping = false;
    QDateTime lastCapturePacketAt = distantPast();
    QDateTime lastCaptureRestartAt = distantPast();

    ProviderFactory providerFactory;
    std::optional<RealtimeProviderAuthentication> validationAuthentication;
    std::shared_ptr<RealtimeTranslationProvider> translator; // the connected provider
    std::shared_ptr<RealtimeTranslationProvider> pausingTranslator; // drained before a silence pause
    std::optional<QDateTime> pauseDrainStartedAt;
    std::shared_ptr<RealtimeTranslationProvider> connectingClient; // its connect call is pending

    std::shared_ptr<LanguageDetectionSession> detector;
    std::shared_ptr<LanguageDetectionSession> connectingDetector;
    std::shared_ptr<EarlyPreviewSession> earlyPreview;
    std::shared_ptr<EarlyPreviewSession> connectingEarlyPreview;
    QByteArray earlyPreviewBuffer;
    std::optional<QString> earlyPreviewText;
    bool tencentTargetSeen = false; // the first sentence event of the session has arrived

    TaskHandle maintenanceTask;
    TaskHandle recoveryTask; // the scheduled reconnect
    int recoveryAttempts = 0;
    ContentRecoveryGate contentRecovery;
    AudioActivityDetector audioActivity;
    TranslationHealthMonitor translationHealth;
    std::shared_ptr<LocalVoiceMonitor> localVoice;
    QUuid voiceGeneration = QUuid::createUuid();
    bool contentRecoveryVisible = false;
    bool preserveFinalsOnReconnect = false;
    RollingSubtitleTimeline timeline;

    QString subtitleSessionID = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    std::optional<double> lastSubtitlePublishedUptime;
    QByteArray preRoll; // 16 kHz mono PCM16, captured while no provider is connected
    qint64 preRollDroppedAudioBytes = 0;
    QDateTime lastAudibleAt = distantPast();
    bool hasAudibleAudio = false;
    std::optional<QString> startupFailure;
    std::optional<QDateTime> detectionStartedAt;
    bool detectionFailed = false;
    QString detectionPreview;
    QString cloudSourcePreview; // at most 180 characters

    std::optional<double> lastHealthRecordedAt;
    std::optional<TranslationActivityState> lastHealthRecordedState;
    qint64 healthCapturedBytes = 0;
    int healthConnectionIndex = 0;
    std::optional<double> healthLastCaptureAt;
    double healthCaptureRMS = 0;
    std::optional<QString> diagnosticRunID;
    qint64 diagnosticAudioBytes = 0;
    std::optional<qint64> lastDiagnosticPacketUptimeMs;
    qint64 lastDiagnosticPacketCount = 0;

    // Whether the on-device early preview may run at all; fixed when the model is created.
    const bool earlyPreviewEnabled;
    // Lays out subtitle text: the timeline's rows and the early preview's pages.
    const std::shared_ptr<const SubtitleTypesetter> typesetter;

    // ---- Silence pause
    // The drain of the provider moved out by the current silence pause; stop cancels it.
    TaskHandle pauseDrainTask;
};

} // namespace sonvela
