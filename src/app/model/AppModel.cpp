/*
 * Implements the model's setters, the provider- and tier-dependent source-language rules, the
 * source probe and the Tencent credential load. Every setter asserts the main thread, stores the
 * value and emits its signal even when nothing changed; the preference-backed setters then write
 * through to the store, and the gated ones skip that write in a display-validation model. Some
 * setters cascade: a provider or tier change re-reads the source language through
 * restoreSourceLanguage, which assigns it through setSourceLanguage, and the display setters
 * recompute the overlay height and republish the subtitles. Credentials are read on a worker
 * thread and handed back to the main thread through applyLoadedCredentials, with
 * m_credentialsLoading keeping loads from overlapping.
 */
#include "app/model/AppModel.h"

#include "app/model/AppPreferences.h"
#include "app/model/HeadlessDisplayEnvironment.h"
#include "core/async/MainThread.h"
#include "core/async/TaskSpawner.h"
#include "core/base/Checks.h"
#include "core/base/PreferenceStore.h"
#include "core/capture/AudioSourceProbe.h"
#include "core/capture/CaptureError.h"
#include "core/diagnostics/DiagnosticTrace.h"
#include "core/diagnostics/HealthDiagnosticLog.h"
#include "core/history/SubtitleHistoryLibrary.h"

#include <QCoreApplication>
#include <QPointer>
#include <thread>
#include <unistd.h>
#include <algorithm>
#include <exception>

namespace sonvela {

// A display-validation model starts with accountRestoring false and preference writes suppressed
// for its whole life, because m_suppressPreferenceWrites is const; a normal model starts restoring
// with writes on.
AppModel::AppModel(Options options, QObject* parent)
    : QObject(parent)
    , m_preferences(std::move(options.preferences))
    , m_sourceProbe(std::move(options.sourceProbe))
    , m_accountRestoring(!options.displayValidation)
    , m_suppressPreferenceWrites(options.displayValidation)
    , m_loadStoredCredentials(std::move(options.loadStoredCredentials))
    , m_session(std::move(options.typesetter), options.earlyPreviewEnabled)
{
    // Both pointers are dereferenced later without further checks, by the setters and by
    // refreshSources, so they are required here.
    SONVELA_CHECK(m_preferences != nullptr, "the model needs a preference store");
    SONVELA_CHECK(m_sourceProbe != nullptr, "the model needs an audio-source probe");
    m_session.captureFactory = std::move(options.captureFactory);
    m_session.providerFactory = std::move(options.providerFactory);
    m_panelFactory = std::move(options.panelFactory);
    // Without an environment a headless one is used, so displayEnvironment() always has an object
    // to dereference.
    m_displayEnvironment = options.displayEnvironment ? std::move(options.displayEnvironment)
                                                      : std::make_shared<HeadlessDisplayEnvironment>();
    // The account fields of options are still intact here; only the preferences, probe, credential
    // loader, typesetter, factories and display environment have been moved out above.
    setUpAccountFlow(options);
    // Read with the other initial values, once: the latency report is on only for exactly "1".
    m_latencyDebugEnabled = qgetenv("SONVELA_LATENCY_DEBUG") == "1";
}

AppModel::~AppModel()
{
    // A std::thread that is still joinable when destroyed terminates the process, so a pending
    // credential load is waited for before the model goes.
    if (m_credentialLoader.joinable())
        m_credentialLoader.join();
}

// ---- Preference-backed properties ---------------------------------------------------------------------

void AppModel::setSource(AudioSource value)
{
    assertMainThread();
    m_source = value;
    emit sourceChanged();
    m_preferences->setString(AppPreferences::audioSource, rawValue(value));
    // Every assignment starts a new probe, even an unchanged one; refreshSources drops an answer
    // only when the source has become system in the meantime.
    spawnTask(this, [this](CancellationToken) { return refreshSources(); });
}

void AppModel::setSourceLanguage(SourceLanguage value)
{
    assertMainThread();
    m_sourceLanguage = value;
    emit sourceLanguageChanged();
    // The key depends on provider and tier, so the same language is stored separately for each
    // combination; a later restoreSourceLanguage reads the one for the then-current combination.
    if (!m_suppressPreferenceWrites)
        m_preferences->setString(sourceLanguagePreferenceKey(), rawValue(value));
}

void AppModel::setTargetLanguage(TargetLanguage value)
{
    assertMainThread();
    m_targetLanguage = value;
    emit targetLanguageChanged();
    // Not gated: a display-validation model still writes its target language.
    m_preferences->setString(AppPreferences::qwenTargetLanguage, rawValue(value));
}

void AppModel::setTranslationModel(TranslationModel value)
{
    assertMainThread();
    m_translationModel = value;
    emit translationModelChanged();
    m_preferences->setString(AppPreferences::translationModel, rawValue(value));
}

void AppModel::setQwenModel(QwenModelChoice value)
{
    assertMainThread();
    m_qwenModel = value;
    emit qwenModelChanged();
    m_preferences->setString(AppPreferences::qwenModel, rawValue(value));
    // With the tencent provider the tier does not change the key or the offered languages, so only
    // the other providers re-read the source language on a tier change.
    if (m_provider != RealtimeProviderID::tencent)
        restoreSourceLanguage();
}

void AppModel::setProvider(RealtimeProviderID value)
{
    assertMainThread();
    m_provider = value;
    emit providerChanged();
    m_preferences->setString(AppPreferences::provider, rawValue(value));
    // Re-read before the credential load, so the source language already matches the new
    // provider's key and offer list.
    restoreSourceLanguage();
    // Switching to tencent starts a credential load; loadTencentCredentials returns at once if one
    // is still running.
    if (m_provider == RealtimeProviderID::tencent)
        loadTencentCredentials();
}

void AppModel::setSubtitleFontSize(double value)
{
    assertMainThread();
    m_subtitleFontSize = value;
    emit subtitleFontSizeChanged();
    if (!m_suppressPreferenceWrites) {
        m_preferences->setDouble(AppPreferences::subtitleFontSize, value);
        // The font value is written in every non-validation case, but the automatic-font flag is
        // cleared only for a user change, not while initialising or while a recommendation is
        // being applied.
        if (!m_initializingDisplayPreferences && !m_applyingDisplayRecommendation)
            m_preferences->setBool(AppPreferences::fontAutomatic, false);
    }
    // Overlay height and the published rows both depend on the font size, so both are redone on
    // every assignment, even in a display-validation model.
    updateOverlayHeight();
    publishSubtitles();
}

void AppModel::setSubtitleMaxRows(int value)
{
    assertMainThread();
    m_subtitleMaxRows = value;
    emit subtitleMaxRowsChanged();
    if (!m_suppressPreferenceWrites)
        m_preferences->setInteger(AppPreferences::subtitleMaxRows, value);
    // Same cascade as the font size: the row count changes the panel height and the rows the
    // session publishes.
    updateOverlayHeight();
    publishSubtitles();
}

void AppModel::setSubtitleBackgroundTransparency(double value)
{
    assertMainThread();
    m_subtitleBackgroundTransparency = value;
    emit subtitleBackgroundTransparencyChanged();
    if (!m_suppressPreferenceWrites)
        m_preferences->setDouble(AppPreferences::subtitleBackgroundTransparency, value);
}

void AppModel::setQuitOnWindowClose(bool value)
{
    assertMainThread();
    m_quitOnWindowClose = value;
    emit quitOnWindowCloseChanged();
    m_preferences->setBool(AppPreferences::quitOnWindowClose, value);
}

void AppModel::setAutoPauseOnSilence(bool value)
{
    assertMainThread();
    m_autoPauseOnSilence = value;
    emit autoPauseOnSilenceChanged();
    if (!m_suppressPreferenceWrites)
        m_preferences->setBool(AppPreferences::autoPauseOnSilence, value);
}

void AppModel::setAppearance(AppAppearance value)
{
    assertMainThread();
    m_appearance = value;
    emit appearanceChanged();
    m_preferences->setString(AppPreferences::appearance, rawValue(value));
}

void AppModel::setAuralumeEnabled(bool value)
{
    assertMainThread();
    m_auralumeEnabled = value;
    emit auralumeEnabledChanged();
    if (!m_suppressPreferenceWrites)
        m_preferences->setBool(AppPreferences::auralumeEnabled, value);
    // Whether the light effect is on changes how the status indicator on the overlay reacts, so
    // that is refreshed after every assignment.
    refreshOverlayStatusInteraction();
}

void AppModel::setAuralumeSize(AuralumeSize value)
{
    assertMainThread();
    // Unlike the font setter, this one compares with the old size: assigning the same size writes
    // nothing and leaves the automatic-light flag alone, although the signal is still emitted.
    const AuralumeSize old = m_auralumeSize;
    m_auralumeSize = value;
    emit auralumeSizeChanged();
    if (!m_suppressPreferenceWrites && value != old) {
        // Stored as its integer percentage through percent(value), not as a raw string.
        m_preferences->setInteger(AppPreferences::auralumeSize, percent(value));
        if (!m_initializingDisplayPreferences && !m_applyingDisplayRecommendation)
            m_preferences->setBool(AppPreferences::lightAutomatic, false);
    }
    refreshOverlayStatusInteraction();
}

void AppModel::setDoubleClickSubtitleAdjustment(bool value)
{
    assertMainThread();
    m_doubleClickSubtitleAdjustment = value;
    emit doubleClickSubtitleAdjustmentChanged();
    if (!m_suppressPreferenceWrites)
        m_preferences->setBool(AppPreferences::doubleClickSubtitleAdjustment, value);
    refreshOverlayStatusInteraction();
}

void AppModel::finishInitializingDisplayPreferences()
{
    // A display-validation model stays initialising for good, so the guards in the font and size
    // setters keep treating its changes as non-user changes.
    if (!m_suppressPreferenceWrites)
        m_initializingDisplayPreferences = false;
}

// ---- Selection ----------------------------------------------------------------------------------------

QString AppModel::sourceLanguagePreferenceKey() const
{
    // The tencent provider has one key for all tiers; for the others qwen38 has its own key and
    // every other tier shares qwenSourceLanguage.
    if (m_provider == RealtimeProviderID::tencent)
        return AppPreferences::tencentSourceLanguage;
    if (m_qwenModel == QwenModelChoice::qwen38)
        return AppPreferences::qwen38SourceLanguage;
    return AppPreferences::qwenSourceLanguage;
}

std::vector<SourceLanguage> AppModel::availableSourceLanguages() const
{
    // Follows the same provider-then-tier order as sourceLanguagePreferenceKey, so the offered
    // list and the stored key always describe the same combination.
    if (m_provider == RealtimeProviderID::tencent)
        return tencentChoices();
    if (m_qwenModel == QwenModelChoice::qwen38)
        return { SourceLanguage::automatic };
    return allCases<SourceLanguage>();
}

TargetLanguage AppModel::effectiveTargetLanguage() const
{
    // The tencent provider always translates into Chinese, whatever targetLanguage holds.
    return m_provider == RealtimeProviderID::tencent ? TargetLanguage::chinese : m_targetLanguage;
}

QString AppModel::currentModelID() const
{
    // Every enumerator returns inside the switch; the empty string after it is reached only for a
    // value outside them.
    switch (m_provider) {
    case RealtimeProviderID::sonvela:
        return relayModelID(m_qwenModel);
    case RealtimeProviderID::alibaba:
        return qwenModelID(m_qwenModel);
    case RealtimeProviderID::tencent:
        return m_translationModel == TranslationModel::standard ? QStringLiteral("hunyuan-translation")
                                                                 : QStringLiteral("hunyuan-translation-lite");
    }
    return {};
}

QString AppModel::currentLanguageName() const
{
    // The detected language is shown only when the user chose automatic and a detection exists; a
    // fixed source language ignores any detection.
    if (m_sourceLanguage == SourceLanguage::automatic && m_detectedLanguage)
        return QStringLiteral("自动识别：") + displayName(*m_detectedLanguage);
    return displayName(m_sourceLanguage);
}

void AppModel::restoreSourceLanguage()
{
    assertMainThread();
    // A missing or unknown code becomes automatic through value_or.
    const QString code = AppPreferences::readSourceLanguageCode(*m_preferences, sourceLanguagePreferenceKey());
    SourceLanguage language = fromRawValue<SourceLanguage>(code).value_or(SourceLanguage::automatic);
    // The stored value is then narrowed to what the combination offers: qwen38 on a non-tencent
    // provider always gets automatic; with tencent a language outside tencentChoices, for example
    // one stored while another provider was active under the same key, falls back to automatic.
    if (m_qwenModel == QwenModelChoice::qwen38 && m_provider != RealtimeProviderID::tencent) {
        language = SourceLanguage::automatic;
    } else if (m_provider == RealtimeProviderID::tencent) {
        const std::vector<SourceLanguage>& offered = tencentChoices();
        if (std::find(offered.begin(), offered.end(), language) == offered.end())
            language = SourceLanguage::automatic;
    }
    // Assigning through the setter writes the narrowed value back under the same key, so a dropped
    // language is replaced in the store too, unless writes are suppressed.
    setSourceLanguage(language);
}

QCoro::Task<void> AppModel::refreshSources()
{
    assertMainThread();
    // The whole computer's audio needs no probe, so the status is set at once and nothing is
    // awaited.
    if (m_source == AudioSource::system) {
        setSourceStatus(QStringLiteral("点击开始后自动连接系统音频"));
        co_return;
    }
    // The QPointer turns null if the model is destroyed while the probe is awaited; it is checked
    // after the await.
    QPointer<AppModel> self(this);
    // The probe stays alive for this call even if the model goes.
    const std::shared_ptr<AudioSourceProbe> probe = m_sourceProbe;
    QString status;
    try {
        // Any failure lands in one of the two handlers, so the coroutine never throws; the probe's
        // own error type is caught first to tell a permission refusal apart.
        const AudioSourceInventory inventory = co_await probe->listSources();
        status = inventory.browserRunning ? QStringLiteral("已发现 Chrome，可捕获其音频")
                                          : QStringLiteral("未发现运行中的 Chrome；请先打开 Chrome");
    } catch (const CaptureError& error) {
        status = error.kind() == CaptureError::Kind::permissionDenied
            ? QStringLiteral("尚未获准访问声音服务器；请在声音服务器或沙盒的权限设置中允许 Quillory")
            : QStringLiteral("无法枚举来源：") + error.errorDescription();
    } catch (const std::exception& error) {
        status = QStringLiteral("无法枚举来源：") + QString::fromUtf8(error.what());
    }
    // After resuming, this may be gone: the checks and the assignment go through self, and an
    // answer for a source that has since become system is dropped.
    if (!self || self->m_source == AudioSource::system)
        co_return;
    self->setSourceStatus(status);
}

// ---- Credentials --------------------------------------------------------------------------------------

std::optional<QString> AppModel::qwenCredentialRefusal() const
{
    // Only the alibaba provider needs a Qwen record; once one is present there is nothing to
    // refuse.
    if (m_provider != RealtimeProviderID::alibaba || m_qwenCredentials)
        return std::nullopt;
    // While the record is being read or its read failed, that status is itself the reason shown;
    // otherwise the user is asked to enter the key.
    if (m_qwenCredentialStatus.startsWith(QStringLiteral("正在读取"))
        || m_qwenCredentialStatus.startsWith(QStringLiteral("读取失败")))
        return m_qwenCredentialStatus;
    return QStringLiteral("请在设置的高级设置中填写 API Key");
}

void AppModel::loadTencentCredentials()
{
    assertMainThread();
    // The flag is cleared only in applyLoadedCredentials, so a second request before the answer
    // arrives is ignored rather than starting another load.
    if (m_credentialsLoading)
        return;
    m_credentialsLoading = true;
    if (!m_loadStoredCredentials) {
        // No broker attached: nothing is stored. The answer still comes later, like the broker's.
        QPointer<AppModel> self(this);
        // Posting even without a loader keeps the answer asynchronous, so callers see the same
        // order of events in both cases; the QPointer drops it if the model is gone by then.
        postToMainThread(this, [self] {
            if (self)
                self->applyLoadedCredentials(std::nullopt, std::nullopt);
        });
        return;
    }
    // The broker blocks until it exits: it runs on a thread of its own, at a lower priority, and the
    // result comes back to the main thread (dropped if the model is gone by then).
    QPointer<AppModel> self(this);
    // The previous answer has been applied, but its thread may still be finishing after the post,
    // so it is joined before the std::thread object is reassigned.
    if (m_credentialLoader.joinable())
        m_credentialLoader.join();
    // The thread captures the QPointer and a copy of the loader, not this, so it reads no member
    // of the model; nice(5) lowers only this thread's priority by 5.
    m_credentialLoader = std::thread([self, load = m_loadStoredCredentials] {
        ::nice(5);
        std::optional<TencentCredentials> credentials;
        std::optional<QString> failure;
        try {
            credentials = load();
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        // The application object, not the model, is the context of the post, because the model may
        // already be destroyed when the thread finishes; self is checked on the main thread.
        postToMainThread(QCoreApplication::instance(), [self, credentials, failure] {
            if (self)
                self->applyLoadedCredentials(credentials, failure);
        });
    });
}

void AppModel::applyLoadedCredentials(std::optional<TencentCredentials> credentials, std::optional<QString> failure)
{
    // Cleared first, on every outcome, so a later load can start.
    m_credentialsLoading = false;
    if (failure) {
        // A failure is recorded and nothing else changes: the saved credentials and the fields
        // keep their values.
        m_credentialLoadFailure = failure;
        return;
    }
    m_credentialLoadFailure.reset();
    // No credentials and no failure means nothing is stored: the old failure is cleared, the saved
    // credentials are kept.
    if (!credentials)
        return;
    m_savedCredentials = credentials;
    // A field already filled (typed, or from the environment) keeps its value.
    if (m_appID.isEmpty())
        setAppID(credentials->appID);
    if (m_secretID.isEmpty())
        setSecretID(credentials->secretID);
    if (m_secretKey.isEmpty())
        setSecretKey(credentials->secretKey);
}

// ---- Plain published properties -----------------------------------------------------------------------

void AppModel::setAppID(const QString& value)
{
    // These published properties only store and notify; none writes to the preference store.
    assertMainThread();
    m_appID = value;
    emit appIDChanged();
}

void AppModel::setSecretID(const QString& value)
{
    assertMainThread();
    m_secretID = value;
    emit secretIDChanged();
}

void AppModel::setSecretKey(const QString& value)
{
    assertMainThread();
    m_secretKey = value;
    emit secretKeyChanged();
}

void AppModel::setDetectedLanguage(const std::optional<SourceLanguage>& value)
{
    assertMainThread();
    m_detectedLanguage = value;
    emit detectedLanguageChanged();
}

void AppModel::setIsAdjustingSubtitle(bool value)
{
    assertMainThread();
    m_isAdjustingSubtitle = value;
    emit isAdjustingSubtitleChanged();
    // Only an existing panel is told; this setter never creates one.
    if (m_overlay)
        m_overlay->setAdjustmentMode(m_isAdjustingSubtitle);
}

void AppModel::setAuralumeMode(AuralumeMode value)
{
    assertMainThread();
    m_auralumeMode = value;
    emit auralumeModeChanged();
}

void AppModel::setAuralumeModeSince(double value)
{
    assertMainThread();
    m_auralumeModeSince = value;
    emit auralumeModeSinceChanged();
}

void AppModel::setAuralumeReceipt(const std::optional<AuralumeReceipt>& value)
{
    assertMainThread();
    m_auralumeReceipt = value;
    emit auralumeReceiptChanged();
}

void AppModel::setShowingSettings(bool value)
{
    assertMainThread();
    m_showingSettings = value;
    emit showingSettingsChanged();
}

void AppModel::setSettingsCategory(AppSettingsCategory value)
{
    assertMainThread();
    m_settingsCategory = value;
    emit settingsCategoryChanged();
}

void AppModel::setShowingAdvancedSettings(bool value)
{
    assertMainThread();
    m_showingAdvancedSettings = value;
    emit showingAdvancedSettingsChanged();
}

void AppModel::setCredentialNavigationRequest(int value)
{
    assertMainThread();
    m_credentialNavigationRequest = value;
    emit credentialNavigationRequestChanged();
}

void AppModel::setShowingHistory(bool value)
{
    assertMainThread();
    m_showingHistory = value;
    emit showingHistoryChanged();
}

void AppModel::setShowingLogin(bool value)
{
    assertMainThread();
    m_showingLogin = value;
    emit showingLoginChanged();
}

void AppModel::setAccountRestoring(bool value)
{
    assertMainThread();
    m_accountRestoring = value;
    emit accountRestoringChanged();
}

void AppModel::setAccountConnectionUnavailable(bool value)
{
    assertMainThread();
    m_accountConnectionUnavailable = value;
    emit accountConnectionUnavailableChanged();
}

void AppModel::setLoginBusy(bool value)
{
    assertMainThread();
    m_loginBusy = value;
    emit loginBusyChanged();
}

void AppModel::setLoginEmail(const QString& value)
{
    assertMainThread();
    m_loginEmail = value;
    emit loginEmailChanged();
}

void AppModel::setLoginCode(const QString& value)
{
    assertMainThread();
    m_loginCode = value;
    emit loginCodeChanged();
}

void AppModel::setCodeSent(bool value)
{
    assertMainThread();
    m_codeSent = value;
    emit codeSentChanged();
}

void AppModel::setLoginMessage(const QString& value)
{
    assertMainThread();
    m_loginMessage = value;
    emit loginMessageChanged();
}

void AppModel::setAccountEmail(const QString& value)
{
    assertMainThread();
    m_accountEmail = value;
    emit accountEmailChanged();
}

void AppModel::setLatencySnapshot(const LatencyDebugSnapshot& value)
{
    assertMainThread();
    m_latencySnapshot = value;
    emit latencySnapshotChanged();
}

void AppModel::setActivityState(TranslationActivityState value)
{
    assertMainThread();
    m_activityState = value;
    emit activityStateChanged();
    // Every assignment, also of the same state, passes the state on to the light-effect mode.
    updateAuralumeMode(value);
}

void AppModel::setSubtitleReceiptAt(const std::optional<double>& value)
{
    assertMainThread();
    m_subtitleReceiptAt = value;
    emit subtitleReceiptAtChanged();
}

void AppModel::setStatus(const QString& value)
{
    assertMainThread();
    m_status = value;
    emit statusChanged();
}

void AppModel::setSourceStatus(const QString& value)
{
    assertMainThread();
    m_sourceStatus = value;
    emit sourceStatusChanged();
}

void AppModel::setRunning(bool value)
{
    assertMainThread();
    m_running = value;
    emit runningChanged();
}

void AppModel::setSilencePaused(bool value)
{
    assertMainThread();
    m_silencePaused = value;
    emit silencePausedChanged();
}

void AppModel::setBusy(bool value)
{
    assertMainThread();
    m_busy = value;
    emit busyChanged();
}

void AppModel::setLogs(const QStringList& value)
{
    assertMainThread();
    m_logs = value;
    emit logsChanged();
}

void AppModel::setSubtitleLines(const QList<SubtitleLine>& value)
{
    assertMainThread();
    m_subtitleLines = value;
    emit subtitleLinesChanged();
}

void AppModel::setSubtitleHistory(const QList<SubtitleRecord>& value)
{
    assertMainThread();
    m_subtitleHistory = value;
    emit subtitleHistoryChanged();
}

void AppModel::setSourcePreview(const QString& value)
{
    assertMainThread();
    m_sourcePreview = value;
    emit sourcePreviewChanged();
}

void AppModel::setQwenCredentialBusy(bool value)
{
    assertMainThread();
    m_qwenCredentialBusy = value;
    emit qwenCredentialBusyChanged();
}

void AppModel::setQwenCredentialStatus(const QString& value)
{
    assertMainThread();
    m_qwenCredentialStatus = value;
    emit qwenCredentialStatusChanged();
}

} // namespace sonvela
