/*
 * Builds the application model and brings it to its starting state. create checks for a prior
 * support folder and reads the diagnostic trace before the model exists, then takes one of two
 * paths. Display validation sets only the panel's rows, font size and background fit from the
 * options. The normal path reads the stored preferences, forces the relay provider, takes cloud
 * credentials from the environment, opens the health log with a start row, and ends by restoring
 * the account. The local helpers read environment switches and build that start row.
 */
#include "app/model/AppModel.h"

#include "app/model/AppPreferences.h"
#include "app/model/AuralumePreferences.h"
#include "app/model/SubtitleDisplayRecommendations.h"
#include "core/base/PreferenceStore.h"
#include "core/base/Version.h"
#include "core/diagnostics/DiagnosticTrace.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/history/SubtitleHistoryLibrary.h"
#include "core/history/SubtitleHistoryOwner.h"
#include "core/history/SubtitleSessionArchive.h"

#include <QFileInfo>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <cstdio>

namespace sonvela {

namespace {

// Only the exact value "1" turns a switch on; an unset variable or any other text, such as "true",
// leaves it off.
bool environmentSwitch(const char* name)
{
    return qgetenv(name) == "1";
}

QString environmentText(const char* name)
{
    return qEnvironmentVariable(name);
}

// The forced health row that marks this launch in the health log. No session has run yet, so the row
// carries the idle (or failed) phase and empty capture counters; it counts as the last row recorded.
void recordApplicationStart(AppModel& model)
{
    HealthDiagnosticLog* log = model.healthLog();
    if (!log)
        return;
    SessionRuntime& session = model.session();
    const double at = systemUptime();
    const TranslationActivityState state = model.activityState();
    session.lastHealthRecordedAt = at;
    session.lastHealthRecordedState = state;

    HealthDiagnosticLog::Sample sample;
    sample.event = HealthDiagnosticLog::Event::appStart;
    // Nothing runs during start-up: the phase is failed or idle.
    sample.phase = state == TranslationActivityState::failed ? HealthDiagnosticLog::Phase::failed
                                                             : HealthDiagnosticLog::Phase::idle;
    sample.displayedState = state;
    sample.tier = model.qwenModel() == QwenModelChoice::qwen38 ? HealthDiagnosticLog::Tier::advanced
                                                                : HealthDiagnosticLog::Tier::standard;
    sample.running = model.running();
    sample.connectionIndex = session.healthConnectionIndex;
    sample.capturedPackets = session.packetCount;
    // The byte count is scaled by 0.03125, so 3200 captured bytes give 100 ms.
    sample.capturedAudioMs = static_cast<double>(session.healthCapturedBytes) * 0.03125;
    if (session.healthLastCaptureAt)
        sample.lastCaptureAgeSeconds = std::max(0.0, at - *session.healthLastCaptureAt);
    sample.captureRMS = session.healthCaptureRMS;
    sample.health = session.translationHealth.snapshot(at, 0.0);
    // The row is stamped with both wall-clock time and uptime.
    log->record(sample, std::chrono::system_clock::now(), at);
}

} // namespace

QString AppModel::applicationSupportDirectory()
{
    // The support directory is the parent of the default session-archive folder, given as an
    // absolute path.
    return QFileInfo(SubtitleSessionArchive::defaultDirectory()).absolutePath();
}

std::unique_ptr<AppModel> AppModel::create(Options options, QObject* parent)
{
    // Read before anything of this model can create the folder.
    const bool hasPriorSupportDirectory
        = options.hasPriorSupportDirectory.value_or(QFileInfo(applicationSupportDirectory()).isDir());
    std::unique_ptr<DiagnosticTrace> trace = DiagnosticTrace::fromEnvironment();
    // The early-preview option is always overwritten from the environment, whatever the caller
    // passed in.
    options.earlyPreviewEnabled = environmentSwitch("SONVELA_EXPERIMENTAL_FIRST_WORD");
    const bool displayValidation = options.displayValidation;

    // Fields set after construction are filled in before either initialisation path runs, because
    // the normal path reads both of them.
    auto model = std::make_unique<AppModel>(options, parent);
    model->m_hasPriorSupportDirectory = hasPriorSupportDirectory;
    model->m_diagnosticTrace = std::move(trace);
    if (displayValidation)
        model->initializeDisplayValidation(options);
    else
        model->initializeNormal();
    return model;
}

void AppModel::initializeDisplayValidation(const Options& options)
{
    setSubtitleBackgroundFitsRows(options.validationFitsRows);
    setSubtitleMaxRows(options.validationRows);
    setSubtitleFontSize(options.validationFontSize);
    setAccountRestoring(false);
}

void AppModel::initializeNormal()
{
    PreferenceStore& store = *m_preferences;
    const std::optional<SubtitleScreen> screen
        = SubtitleDisplayRecommendations::screenForSavedPanel(store, *m_displayEnvironment);
    // The bootstrap receives the prior-folder flag and the saved panel's screen. It returns the
    // starting font size, rows, transparency and light size applied below.
    const SubtitleDisplayStartup startup
        = SubtitleDisplayRecommendations::bootstrap(store, m_hasPriorSupportDirectory, screen, *m_displayEnvironment);
    restoreHistoryOwner();

    setTranslationModel(AppPreferences::readTranslationModel(store));
    setQwenModel(AppPreferences::readQwenModel(store));
    // Every normal start uses the maker's relay; the stored provider is never read.
    setProvider(RealtimeProviderID::sonvela);
    // The forced provider is also written back to the store.
    store.setString(AppPreferences::provider, rawValue(RealtimeProviderID::sonvela));
    setSource(AppPreferences::readAudioSource(store));
    setTargetLanguage(AppPreferences::readTargetLanguage(store));

    setSubtitleFontSize(startup.fontSize);
    setSubtitleMaxRows(startup.maxRows);
    setSubtitleBackgroundTransparency(startup.backgroundTransparency);
    // Background-fits-rows is always switched on and stored, whatever value was saved before.
    setSubtitleBackgroundFitsRows(true);
    store.setBool(AppPreferences::subtitleBackgroundFitsRows, true);

    setDoubleClickSubtitleAdjustment(AppPreferences::readDoubleClickSubtitleAdjustment(store));
    setAuralumeEnabled(AuralumePreferences::enabled(store));
    setAuralumeSize(startup.lightSize);

    setQuitOnWindowClose(AppPreferences::readQuitOnWindowClose(store));
    setAutoPauseOnSilence(AppPreferences::readAutoPauseOnSilence(store));
    setAppearance(AppPreferences::readAppearance(store));
    // The window layer applies the appearance once more.
    emit appearanceChanged();

    restoreSourceLanguage();

    // Cloud credentials come only from the environment. An unset variable gives empty text, which
    // needsCredentialSetup treats as a missing credential.
    setAppID(environmentText("TENCENTCLOUD_APPID"));
    setSecretID(environmentText("TENCENTCLOUD_SECRET_ID"));
    setSecretKey(environmentText("TENCENTCLOUD_SECRET_KEY"));

    if (m_diagnosticTrace)
        m_diagnosticTrace->recordAppStart(QString::fromLatin1(kVersion), QString::number(kBuildNumber));
    // The health log must exist before the start row is recorded, because recordApplicationStart
    // returns early when there is no log.
    m_healthLog = std::make_unique<HealthDiagnosticLog>(
        HealthDiagnosticLog::applicationDirectory(), HealthDiagnosticLog::Limits::application());
    recordApplicationStart(*this);

    finishInitializingDisplayPreferences();
    restoreAccount();
}

void AppModel::restoreHistoryOwner()
{
    // With no stored key, no owner is chosen. This differs from an invalid key, which falls back
    // to the local owner below.
    if (!m_preferences->contains(AppPreferences::subtitleHistoryOwner)) {
        m_historyLibrary->switchOwner(std::nullopt);
        return;
    }
    const std::optional<QString> stored = AppPreferences::readSubtitleHistoryOwner(*m_preferences);
    // A stored key is used only if it passes the owner-key check.
    if (stored && SubtitleHistoryOwner::isValidKey(*stored)) {
        m_historyLibrary->switchOwner(*stored);
        return;
    }
    // The key names a folder: anything but a key of ours falls back to the local history.
    std::fputs("Sonvela: the stored subtitle history owner is not valid; using the local history.\n", stderr);
    std::fflush(stderr);
    m_historyLibrary->switchOwner(SubtitleHistoryOwner::local.toString());
}

} // namespace sonvela
