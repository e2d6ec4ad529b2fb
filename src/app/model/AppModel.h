#pragma once

#include "app/model/AppAppearance.h"
#include "app/model/AppSettingsCategory.h"
#include "app/model/AuralumeMode.h"
#include "app/model/AuralumeReceipt.h"
#include "app/model/AuralumeSize.h"
#include "app/model/QwenCredentials.h"
#include "app/model/QwenModelChoice.h"
#include "app/model/SessionRuntime.h"
#include "app/model/SubtitleDisplayRecommendation.h"
#include "app/model/SubtitlePanelControl.h"
#include "app/model/SubtitleRecord.h"
#include "core/account/AccountBalance.h"
#include "core/async/AsyncWait.h"
#include "core/async/TaskSpawner.h"
#include "core/base/Uptime.h"
#include "core/diagnostics/LatencyDebugMonitor.h"
#include "core/diagnostics/LatencyDebugSnapshot.h"
#include "core/capture/AudioSource.h"
#include "core/health/TranslationActivityState.h"
#include "core/session/RealtimeProviderID.h"
#include "core/session/SourceLanguage.h"
#include "core/session/SubtitleLine.h"
#include "core/session/TargetLanguage.h"
#include "core/session/TencentCredentials.h"
#include "core/session/TranslationModel.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace sonvela {

class AccountClient;
class AccountTokenStore;
class AudioSourceProbe;
class DiagnosticTrace;
class HealthDiagnosticLog;
class PreferenceStore;
class SubtitleHistoryLibrary;
class SubtitleTypesetter;
class SubtitleDisplayEnvironment;

// The one observable object behind every window: the user's choices, the published state the views
// show and the private state of the translation session. Lives on the main thread.
//
// Every published property has a NOTIFY signal that is emitted on every assignment, also when the value
// does not change; the properties backed by a preference write it through on every assignment as well
// (see AppPreferences for the keys). A display-validation model skips the gated writes: font size, rows,
// background transparency, auto-pause, source languages, light effect and double-click adjustment; its
// provider, tier, Tencent model, target language, audio source, appearance and quit-on-close are still
// written. The application's appearance follows appearanceChanged in the window layer.
class AppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appID READ appID WRITE setAppID NOTIFY appIDChanged)
    Q_PROPERTY(QString secretID READ secretID WRITE setSecretID NOTIFY secretIDChanged)
    Q_PROPERTY(QString secretKey READ secretKey WRITE setSecretKey NOTIFY secretKeyChanged)
    Q_PROPERTY(AudioSource source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(SourceLanguage sourceLanguage READ sourceLanguage WRITE setSourceLanguage NOTIFY sourceLanguageChanged)
    Q_PROPERTY(TargetLanguage targetLanguage READ targetLanguage WRITE setTargetLanguage NOTIFY targetLanguageChanged)
    Q_PROPERTY(std::optional<SourceLanguage> detectedLanguage READ detectedLanguage WRITE setDetectedLanguage NOTIFY detectedLanguageChanged)
    Q_PROPERTY(TranslationModel translationModel READ translationModel WRITE setTranslationModel NOTIFY translationModelChanged)
    Q_PROPERTY(QwenModelChoice qwenModel READ qwenModel WRITE setQwenModel NOTIFY qwenModelChanged)
    Q_PROPERTY(RealtimeProviderID provider READ provider WRITE setProvider NOTIFY providerChanged)
    Q_PROPERTY(double subtitleFontSize READ subtitleFontSize WRITE setSubtitleFontSize NOTIFY subtitleFontSizeChanged)
    Q_PROPERTY(int subtitleMaxRows READ subtitleMaxRows WRITE setSubtitleMaxRows NOTIFY subtitleMaxRowsChanged)
    Q_PROPERTY(double subtitleBackgroundTransparency READ subtitleBackgroundTransparency WRITE setSubtitleBackgroundTransparency NOTIFY subtitleBackgroundTransparencyChanged)
    Q_PROPERTY(bool quitOnWindowClose READ quitOnWindowClose WRITE setQuitOnWindowClose NOTIFY quitOnWindowCloseChanged)
    Q_PROPERTY(bool autoPauseOnSilence READ autoPauseOnSilence WRITE setAutoPauseOnSilence NOTIFY autoPauseOnSilenceChanged)
    Q_PROPERTY(AppAppearance appearance READ appearance WRITE setAppearance NOTIFY appearanceChanged)
    Q_PROPERTY(bool isAdjustingSubtitle READ isAdjustingSubtitle WRITE setIsAdjustingSubtitle NOTIFY isAdjustingSubtitleChanged)
    Q_PROPERTY(bool auralumeEnabled READ auralumeEnabled WRITE setAuralumeEnabled NOTIFY auralumeEnabledChanged)
    Q_PROPERTY(AuralumeSize auralumeSize READ auralumeSize WRITE setAuralumeSize NOTIFY auralumeSizeChanged)
    Q_PROPERTY(AuralumeMode auralumeMode READ auralumeMode WRITE setAuralumeMode NOTIFY auralumeModeChanged)
    Q_PROPERTY(double auralumeModeSince READ auralumeModeSince WRITE setAuralumeModeSince NOTIFY auralumeModeSinceChanged)
    Q_PROPERTY(std::optional<AuralumeReceipt> auralumeReceipt READ auralumeReceipt WRITE setAuralumeReceipt NOTIFY auralumeReceiptChanged)
    Q_PROPERTY(bool doubleClickSubtitleAdjustment READ doubleClickSubtitleAdjustment WRITE setDoubleClickSubtitleAdjustment NOTIFY doubleClickSubtitleAdjustmentChanged)
    Q_PROPERTY(bool showingSettings READ showingSettings WRITE setShowingSettings NOTIFY showingSettingsChanged)
    Q_PROPERTY(AppSettingsCategory settingsCategory READ settingsCategory WRITE setSettingsCategory NOTIFY settingsCategoryChanged)
    Q_PROPERTY(bool showingAdvancedSettings READ showingAdvancedSettings WRITE setShowingAdvancedSettings NOTIFY showingAdvancedSettingsChanged)
    Q_PROPERTY(int credentialNavigationRequest READ credentialNavigationRequest WRITE setCredentialNavigationRequest NOTIFY credentialNavigationRequestChanged)
    Q_PROPERTY(bool showingHistory READ showingHistory WRITE setShowingHistory NOTIFY showingHistoryChanged)
    Q_PROPERTY(bool showingLogin READ showingLogin WRITE setShowingLogin NOTIFY showingLoginChanged)
    Q_PROPERTY(bool accountRestoring READ accountRestoring WRITE setAccountRestoring NOTIFY accountRestoringChanged)
    Q_PROPERTY(bool accountConnectionUnavailable READ accountConnectionUnavailable WRITE setAccountConnectionUnavailable NOTIFY accountConnectionUnavailableChanged)
    Q_PROPERTY(bool loginBusy READ loginBusy WRITE setLoginBusy NOTIFY loginBusyChanged)
    Q_PROPERTY(QString loginEmail READ loginEmail WRITE setLoginEmail NOTIFY loginEmailChanged)
    Q_PROPERTY(QString loginCode READ loginCode WRITE setLoginCode NOTIFY loginCodeChanged)
    Q_PROPERTY(bool codeSent READ codeSent WRITE setCodeSent NOTIFY codeSentChanged)
    Q_PROPERTY(QString loginMessage READ loginMessage WRITE setLoginMessage NOTIFY loginMessageChanged)
    Q_PROPERTY(QString accountEmail READ accountEmail WRITE setAccountEmail NOTIFY accountEmailChanged)
    Q_PROPERTY(std::optional<AccountBalance> accountBalance READ accountBalance WRITE setAccountBalance NOTIFY accountBalanceChanged)
    Q_PROPERTY(TranslationActivityState activityState READ activityState WRITE setActivityState NOTIFY activityStateChanged)
    Q_PROPERTY(std::optional<double> subtitleReceiptAt READ subtitleReceiptAt WRITE setSubtitleReceiptAt NOTIFY subtitleReceiptAtChanged)
    Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
    Q_PROPERTY(QString sourceStatus READ sourceStatus WRITE setSourceStatus NOTIFY sourceStatusChanged)
    Q_PROPERTY(bool running READ running WRITE setRunning NOTIFY runningChanged)
    Q_PROPERTY(bool silencePaused READ silencePaused WRITE setSilencePaused NOTIFY silencePausedChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(QStringList logs READ logs WRITE setLogs NOTIFY logsChanged)
    Q_PROPERTY(QList<SubtitleLine> subtitleLines READ subtitleLines WRITE setSubtitleLines NOTIFY subtitleLinesChanged)
    Q_PROPERTY(QList<SubtitleRecord> subtitleHistory READ subtitleHistory WRITE setSubtitleHistory NOTIFY subtitleHistoryChanged)
    Q_PROPERTY(QString sourcePreview READ sourcePreview WRITE setSourcePreview NOTIFY sourcePreviewChanged)
    Q_PROPERTY(LatencyDebugSnapshot latencySnapshot READ latencySnapshot WRITE setLatencySnapshot NOTIFY latencySnapshotChanged)
    Q_PROPERTY(bool qwenCredentialBusy READ qwenCredentialBusy WRITE setQwenCredentialBusy NOTIFY qwenCredentialBusyChanged)
    Q_PROPERTY(QString qwenCredentialStatus READ qwenCredentialStatus WRITE setQwenCredentialStatus NOTIFY qwenCredentialStatusChanged)

public:
    struct Options {
        std::shared_ptr<PreferenceStore> preferences; // required
        std::shared_ptr<AudioSourceProbe> sourceProbe; // required: the "Google Chrome" status line
        std::shared_ptr<const SubtitleTypesetter> typesetter; // required: the session's subtitle timeline
        bool displayValidation = false; // a display-validation model
        bool earlyPreviewEnabled = false;
        CaptureFactory captureFactory; // how a session creates its capture
        ProviderFactory providerFactory; // how a connection creates its provider
        // Reads the stored Tencent credentials from the credential broker: blocking, run off the main
        // thread; none when nothing is stored; throws with the description to show. Unset: nothing stored.
        std::function<std::optional<TencentCredentials>()> loadStoredCredentials;

        // ---- Account flow ----
        // The account client; none: a new client over accountTokenStore with its default clock,
        // transport and origin.
        std::shared_ptr<AccountClient> account;
        // The refresh-token store of that new client (the keychain in the application).
        std::shared_ptr<AccountTokenStore> accountTokenStore;
        // The wait between two restore attempts; none: sleepFor on the clock that runs through sleep.
        std::function<QCoro::Task<WaitOutcome>(double seconds, CancellationToken token)> accountRetrySleep;
        // The history folder of a display-validation model (none: a history kept in memory only).
        std::optional<QString> validationHistoryDirectory;

        // ---- Initialisation ----
        // The subtitle layout of a display-validation model; ignored for a normal model.
        bool validationFitsRows = true;
        int validationRows = 3;
        double validationFontSize = 20;
        // Whether the application-support folder existed when the process started. The entry measures
        // it before the single-instance lock creates the folder; none: create() measures it.
        std::optional<bool> hasPriorSupportDirectory;

        // Display and light-effect glue: how the one subtitle panel is made (none: the model never has
        // a panel) and the desktop's screens and text widths (none: no screen is attached).
        SubtitlePanelFactory panelFactory;
        std::shared_ptr<const SubtitleDisplayEnvironment> displayEnvironment;
    };

    explicit AppModel(Options options, QObject* parent = nullptr);
    ~AppModel() override;

    const QString& appID() const { return m_appID; }
    void setAppID(const QString& value);
    const QString& secretID() const { return m_secretID; }
    void setSecretID(const QString& value);
    const QString& secretKey() const { return m_secretKey; }
    void setSecretKey(const QString& value);
    AudioSource source() const { return m_source; }
    void setSource(AudioSource value);
    SourceLanguage sourceLanguage() const { return m_sourceLanguage; }
    void setSourceLanguage(SourceLanguage value);
    TargetLanguage targetLanguage() const { return m_targetLanguage; }
    void setTargetLanguage(TargetLanguage value);
    const std::optional<SourceLanguage>& detectedLanguage() const { return m_detectedLanguage; }
    void setDetectedLanguage(const std::optional<SourceLanguage>& value);
    TranslationModel translationModel() const { return m_translationModel; }
    void setTranslationModel(TranslationModel value);
    QwenModelChoice qwenModel() const { return m_qwenModel; }
    void setQwenModel(QwenModelChoice value);
    RealtimeProviderID provider() const { return m_provider; }
    void setProvider(RealtimeProviderID value);
    double subtitleFontSize() const { return m_subtitleFontSize; }
    void setSubtitleFontSize(double value);
    int subtitleMaxRows() const { return m_subtitleMaxRows; }
    void setSubtitleMaxRows(int value);
    double subtitleBackgroundTransparency() const { return m_subtitleBackgroundTransparency; }
    void setSubtitleBackgroundTransparency(double value);
    bool quitOnWindowClose() const { return m_quitOnWindowClose; }
    void setQuitOnWindowClose(bool value);
    bool autoPauseOnSilence() const { return m_autoPauseOnSilence; }
    void setAutoPauseOnSilence(bool value);
    AppAppearance appearance() const { return m_appearance; }
    void setAppearance(AppAppearance value);
    bool isAdjustingSubtitle() const { return m_isAdjustingSubtitle; }
    void setIsAdjustingSubtitle(bool value);
    bool auralumeEnabled() const { return m_auralumeEnabled; }
    void setAuralumeEnabled(bool value);
    AuralumeSize auralumeSize() const { return m_auralumeSize; }
    void setAuralumeSize(AuralumeSize value);
    AuralumeMode auralumeMode() const { return m_auralumeMode; }
    void setAuralumeMode(AuralumeMode value);
    double auralumeModeSince() const { return m_auralumeModeSince; }
    void setAuralumeModeSince(double value);
    const std::optional<AuralumeReceipt>& auralumeReceipt() const { return m_auralumeReceipt; }
    void setAuralumeReceipt(const std::optional<AuralumeReceipt>& value);
    bool doubleClickSubtitleAdjustment() const { return m_doubleClickSubtitleAdjustment; }
    void setDoubleClickSubtitleAdjustment(bool value);
    bool showingSettings() const { return m_showingSettings; }
    void setShowingSettings(bool value);
    AppSettingsCategory settingsCategory() const { return m_settingsCategory; }
    void setSettingsCategory(AppSettingsCategory value);
    bool showingAdvancedSettings() const { return m_showingAdvancedSettings; }
    void setShowingAdvancedSettings(bool value);
    int credentialNavigationRequest() const { return m_credentialNavigationRequest; }
    void setCredentialNavigationRequest(int value);
    bool showingHistory() const { return m_showingHistory; }
    void setShowingHistory(bool value);
    bool showingLogin() const { return m_showingLogin; }
    void setShowingLogin(bool value);
    bool accountRestoring() const { return m_accountRestoring; }
    void setAccountRestoring(bool value);
    bool accountConnectionUnavailable() const { return m_accountConnectionUnavailable; }
    void setAccountConnectionUnavailable(bool value);
    bool loginBusy() const { return m_loginBusy; }
    void setLoginBusy(bool value);
    const QString& loginEmail() const { return m_loginEmail; }
    void setLoginEmail(const QString& value);
    const QString& loginCode() const { return m_loginCode; }
    void setLoginCode(const QString& value);
    bool codeSent() const { return m_codeSent; }
    void setCodeSent(bool value);
    const QString& loginMessage() const { return m_loginMessage; }
    void setLoginMessage(const QString& value);
    const QString& accountEmail() const { return m_accountEmail; }
    void setAccountEmail(const QString& value);
    TranslationActivityState activityState() const { return m_activityState; }
    void setActivityState(TranslationActivityState value);
    const std::optional<double>& subtitleReceiptAt() const { return m_subtitleReceiptAt; }
    void setSubtitleReceiptAt(const std::optional<double>& value);
    const QString& status() const { return m_status; }
    void setStatus(const QString& value);
    const QString& sourceStatus() const { return m_sourceStatus; }
    void setSourceStatus(const QString& value);
    bool running() const { return m_running; }
    void setRunning(bool value);
    bool silencePaused() const { return m_silencePaused; }
    void setSilencePaused(bool value);
    bool busy() const { return m_busy; }
    void setBusy(bool value);
    const QStringList& logs() const { return m_logs; }
    void setLogs(const QStringList& value);
    const QList<SubtitleLine>& subtitleLines() const { return m_subtitleLines; }
    void setSubtitleLines(const QList<SubtitleLine>& value);
    const QList<SubtitleRecord>& subtitleHistory() const { return m_subtitleHistory; }
    void setSubtitleHistory(const QList<SubtitleRecord>& value);
    const QString& sourcePreview() const { return m_sourcePreview; }
    void setSourcePreview(const QString& value);
    bool qwenCredentialBusy() const { return m_qwenCredentialBusy; }
    void setQwenCredentialBusy(bool value);
    const QString& qwenCredentialStatus() const { return m_qwenCredentialStatus; }
    void setQwenCredentialStatus(const QString& value);
    // The latest figures of the latency report; written only while latency debugging is on.
    const LatencyDebugSnapshot& latencySnapshot() const { return m_latencySnapshot; }
    void setLatencySnapshot(const LatencyDebugSnapshot& value);

    // The preference key of the source language for the current provider and tier.
    QString sourceLanguagePreferenceKey() const;
    // The source languages offered for the current provider and tier, in their declared order.
    std::vector<SourceLanguage> availableSourceLanguages() const;
    // `chinese` with the Tencent provider, otherwise `targetLanguage`.
    TargetLanguage effectiveTargetLanguage() const;
    // The model identifier handed to the provider factory.
    QString currentModelID() const;
    // The name of the spoken language, with the detected language for an automatic source.
    QString currentLanguageName() const;

    // Re-reads the source language for the current provider and tier and assigns it (which writes it
    // back under the same key).
    void restoreSourceLanguage();
    // Sets sourceStatus for the current audio source. Never throws; an answer that arrives after the
    // source became the whole computer's audio changes nothing.
    QCoro::Task<void> refreshSources();

    // Plain fields that steer the preference writes.
    bool subtitleBackgroundFitsRows() const { return m_subtitleBackgroundFitsRows; }
    void setSubtitleBackgroundFitsRows(bool value) { m_subtitleBackgroundFitsRows = value; }
    bool suppressPreferenceWrites() const { return m_suppressPreferenceWrites; }
    bool initializingDisplayPreferences() const { return m_initializingDisplayPreferences; }
    // A normal start ends its preference steps with false; a display-validation model stays initialising.
    void finishInitializingDisplayPreferences();
    bool applyingDisplayRecommendation() const { return m_applyingDisplayRecommendation; }
    void setApplyingDisplayRecommendation(bool value) { m_applyingDisplayRecommendation = value; }

    // The Qwen key, workspace and region; the model itself never fills it, so a Qwen start is refused.
    const std::optional<QwenCredentials>& qwenCredentials() const { return m_qwenCredentials; }
    // Why a session with the current provider cannot start for want of a Qwen record: with `alibaba` and
    // no record, qwenCredentialStatus when it begins with "正在读取" or "读取失败", else a request to enter
    // the API key; nothing for the other providers or once a record is present.
    std::optional<QString> qwenCredentialRefusal() const;
    // A load of the saved Tencent credentials is running.
    bool credentialsLoading() const { return m_credentialsLoading; }
    const std::optional<QString>& credentialLoadFailure() const { return m_credentialLoadFailure; }
    // The Tencent credentials last read from or handed to the credential broker.
    const std::optional<TencentCredentials>& savedCredentials() const { return m_savedCredentials; }
    void setSavedCredentials(std::optional<TencentCredentials> value) { m_savedCredentials = std::move(value); }

    PreferenceStore& preferences() const { return *m_preferences; }
    SessionRuntime& session() { return m_session; }
    const SessionRuntime& session() const { return m_session; }

    // ---- Account flow ----
    // The default waits between restore attempts: 1, 2, 4, 8, 15, 15 and 15 seconds.
    static const std::vector<double> defaultAccountRetryDelays;

    const std::optional<AccountBalance>& accountBalance() const { return m_accountBalance; }
    void setAccountBalance(const std::optional<AccountBalance>& value);
    AccountClient& account() const { return *m_account; }
    SubtitleHistoryLibrary& historyLibrary() const { return *m_historyLibrary; }
    const std::vector<double>& accountRetryDelays() const { return m_accountRetryDelays; }
    void setAccountRetryDelays(std::vector<double> delays) { m_accountRetryDelays = std::move(delays); }
    // Whether a restore task exists.
    bool accountRestoreRunning() const { return m_accountRestoreTask.has_value(); }

    // Starts restoring the stored sign-in, with retries while the service is unreachable or failing;
    // does nothing while a restore runs or a sign-in step is busy.
    void restoreAccount();
    // Mails a sign-in code to loginEmail. Never throws.
    QCoro::Task<void> requestLoginCode();
    // Exchanges loginEmail and loginCode for a sign-in. Never throws.
    QCoro::Task<void> verifyLoginCode();
    // Signs out unless a session runs. Never throws.
    QCoro::Task<void> logOut();
    // Reloads profile and balance when signed in. Never throws.
    QCoro::Task<void> refreshAccountBalance();
    // Not restoring, the service reachable, an address shown and a refresh token held.
    bool accountReady() const;
    // "额度读取中", or "可用 N 分钟" with the whole minutes available.
    QString accountBalanceLabel() const;
    // The readiness line of the main window and the menu-bar menu.
    QString customerStatus() const;

    // ---- Initialisation ----
    // The designated initialiser. A normal model reads the stored preferences, bootstraps the subtitle
    // display, opens the health log and starts restoring the account; a display-validation model takes
    // the validation layout and does none of that. Both read the environment switches
    // ("SONVELA_LATENCY_DEBUG", "SONVELA_EXPERIMENTAL_FIRST_WORD", the trace file) here, once.
    static std::unique_ptr<AppModel> create(Options options, QObject* parent = nullptr);
    // $XDG_DATA_HOME/Sonvela (~/.local/share/Sonvela): the folder whose absence marks a new user.
    static QString applicationSupportDirectory();

    bool hasPriorSupportDirectory() const { return m_hasPriorSupportDirectory; }
    bool latencyDebugEnabled() const { return m_latencyDebugEnabled; }
    LatencyDebugMonitor& latencyMonitor() { return m_latencyMonitor; }
    // Present only when the trace file is switched on.
    DiagnosticTrace* diagnosticTrace() const { return m_diagnosticTrace.get(); }
    // Present only in a normal model.
    HealthDiagnosticLog* healthLog() const { return m_healthLog.get(); }

    // ---- Display, overlay and light-effect glue (AppModelDisplay.cpp) ----
    // The subtitle panel, absent until an operation below first needs it; then kept until the model goes.
    SubtitlePanelControl* overlay() const { return m_overlay.get(); }
    const SubtitleDisplayEnvironment& displayEnvironment() const { return *m_displayEnvironment; }
    // Creates the panel if needed, brings it to the front and then, as a separate task, refreshes the
    // audio sources.
    void prepareOverlay();
    // The recommendation for `screen`, measured at the current font size unless the font follows the screen.
    SubtitleDisplayRecommendation recommendedDisplay(const std::optional<SubtitleScreen>& screen) const;
    // Applies the recommendations whose flags are on (without switching those flags off) and returns the
    // recommended width while the width follows the screen.
    std::optional<double> applyAutomaticDisplayRecommendations(const std::optional<SubtitleScreen>& screen);
    // Every recommendation back on, the light effect on, 3 rows and transparency 45; nothing at all in a
    // display-validation model.
    void restoreRecommendedDisplay();
    // The panel back at its default place and width; the width follows the screen again; then the
    // subtitles are published again.
    void resetSubtitlePosition();
    // Asks the session to recompute and publish the subtitle rows for the current panel width, font
    // size and row count (publishSubtitlesRequested); the panel calls it when a move or resize ends.
    void publishSubtitles();
    void toggleSubtitleAdjustment();
    // A double-click on the status indicator: enters adjustment mode only while double-click adjustment
    // is on and the panel is not adjusting already.
    void beginSubtitleAdjustmentFromStatus();
    void finishSubtitleAdjustment();
    // The light-effect mode for an activity state; a new mode gets its start time first.
    void updateAuralumeMode(TranslationActivityState state);
    // A new live subtitle receipt for the light effect, taken up at `at` (seconds of system uptime):
    // sets subtitleReceiptAt, counts the sequence on and publishes the receipt for the current session.
    void issueAuralumeReceipt(const QString& text, double at);
    qint64 auralumeSequence() const { return m_auralumeSequence; }
    // Display-validation models only: a fixed light-effect mode and, with a sequence, a receipt
    // "离线字幕 <sequence>". A normal model refuses (false) and changes nothing.
    bool setAuralumeFixture(AuralumeMode mode, std::optional<qint64> sequence);
    // Display-validation models only: the panel, created if needed; null for a normal model or when the
    // model has no way to make a panel.
    SubtitlePanelControl* makeSubtitlePanelForValidation();

    // ---- Session controller ----
    // Copies the account into the model after a session start reloaded the profile and the balance.
    void syncAccountStateForSession() { syncAccountState(); }

    // ---- Credential setup ----
    // Whether the chosen provider still lacks what it needs to start; false while a session runs or a
    // start or stop is in progress.
    bool needsCredentialSetup() const;
    // Shows where the missing credentials are entered: for the maker's relay the sign-in sheet, or a new
    // restore when the service was unreachable and none runs; for the others the account settings.
    void openCredentialSettings();

signals:
    void appIDChanged();
    void secretIDChanged();
    void secretKeyChanged();
    void sourceChanged();
    void sourceLanguageChanged();
    void targetLanguageChanged();
    void detectedLanguageChanged();
    void translationModelChanged();
    void qwenModelChanged();
    void providerChanged();
    void subtitleFontSizeChanged();
    void subtitleMaxRowsChanged();
    void subtitleBackgroundTransparencyChanged();
    void quitOnWindowCloseChanged();
    void autoPauseOnSilenceChanged();
    void appearanceChanged();
    void isAdjustingSubtitleChanged();
    void auralumeEnabledChanged();
    void auralumeSizeChanged();
    void auralumeModeChanged();
    void auralumeModeSinceChanged();
    void auralumeReceiptChanged();
    void doubleClickSubtitleAdjustmentChanged();
    void showingSettingsChanged();
    void settingsCategoryChanged();
    void showingAdvancedSettingsChanged();
    void credentialNavigationRequestChanged();
    void showingHistoryChanged();
    void showingLoginChanged();
    void accountRestoringChanged();
    void accountConnectionUnavailableChanged();
    void loginBusyChanged();
    void loginEmailChanged();
    void loginCodeChanged();
    void codeSentChanged();
    void loginMessageChanged();
    void accountEmailChanged();
    void activityStateChanged();
    void subtitleReceiptAtChanged();
    void statusChanged();
    void sourceStatusChanged();
    void runningChanged();
    void silencePausedChanged();
    void busyChanged();
    void logsChanged();
    void subtitleLinesChanged();
    void subtitleHistoryChanged();
    void sourcePreviewChanged();
    void qwenCredentialBusyChanged();
    void qwenCredentialStatusChanged();
    void accountBalanceChanged();
    void latencySnapshotChanged();
    // The subtitle rows are to be recomputed and published (see publishSubtitles).
    void publishSubtitlesRequested();

private:
    void loadTencentCredentials();
    void applyLoadedCredentials(std::optional<TencentCredentials> credentials, std::optional<QString> failure);

    const std::shared_ptr<PreferenceStore> m_preferences;
    const std::shared_ptr<AudioSourceProbe> m_sourceProbe;

    QString m_appID;
    QString m_secretID;
    QString m_secretKey;
    AudioSource m_source = AudioSource::system;
    SourceLanguage m_sourceLanguage = SourceLanguage::automatic;
    TargetLanguage m_targetLanguage = TargetLanguage::chinese;
    std::optional<SourceLanguage> m_detectedLanguage;
    TranslationModel m_translationModel = TranslationModel::lite;
    QwenModelChoice m_qwenModel = QwenModelChoice::qwen3;
    RealtimeProviderID m_provider = RealtimeProviderID::sonvela;
    double m_subtitleFontSize = 20;
    int m_subtitleMaxRows = 3;
    double m_subtitleBackgroundTransparency = 28;
    bool m_quitOnWindowClose = false;
    bool m_autoPauseOnSilence = true;
    AppAppearance m_appearance = AppAppearance::automatic;
    bool m_isAdjustingSubtitle = false;
    bool m_auralumeEnabled = false;
    AuralumeSize m_auralumeSize = AuralumeSize::percent100;
    AuralumeMode m_auralumeMode = AuralumeMode::idle;
    double m_auralumeModeSince = systemUptime(); // when the model was created
    std::optional<AuralumeReceipt> m_auralumeReceipt;
    bool m_doubleClickSubtitleAdjustment = true;
    bool m_showingSettings = false;
    AppSettingsCategory m_settingsCategory = AppSettingsCategory::general;
    bool m_showingAdvancedSettings = false;
    int m_credentialNavigationRequest = 0;
    bool m_showingHistory = false;
    bool m_showingLogin = false;
    bool m_accountRestoring = true;
    bool m_accountConnectionUnavailable = false;
    bool m_loginBusy = false;
    QString m_loginEmail;
    QString m_loginCode;
    bool m_codeSent = false;
    QString m_loginMessage;
    QString m_accountEmail;
    TranslationActivityState m_activityState = TranslationActivityState::idle;
    std::optional<double> m_subtitleReceiptAt;
    QString m_status = QStringLiteral("准备就绪");
    QString m_sourceStatus = QStringLiteral("点击开始后自动连接这台电脑的音频");
    bool m_running = false;
    bool m_silencePaused = false;
    bool m_busy = false;
    QStringList m_logs;
    QList<SubtitleLine> m_subtitleLines;
    QList<SubtitleRecord> m_subtitleHistory;
    QString m_sourcePreview;
    LatencyDebugSnapshot m_latencySnapshot;
    bool m_qwenCredentialBusy = false;
    QString m_qwenCredentialStatus = QStringLiteral("正在读取翻译连接信息…");

    bool m_subtitleBackgroundFitsRows = true;
    const bool m_suppressPreferenceWrites;
    bool m_initializingDisplayPreferences = true;
    bool m_applyingDisplayRecommendation = false;

    std::optional<QwenCredentials> m_qwenCredentials;
    bool m_credentialsLoading = false;
    std::optional<QString> m_credentialLoadFailure;
    std::optional<TencentCredentials> m_savedCredentials;
    const std::function<std::optional<TencentCredentials>()> m_loadStoredCredentials;
    // The thread of the last credential load; joined before the next load and when the model goes away,
    // so it never outlives the application (the broker's own time-out bounds the join).
    std::thread m_credentialLoader;

    SessionRuntime m_session;

    // ---- Account flow ----
    using RetrySleep = std::function<QCoro::Task<WaitOutcome>(double, CancellationToken)>;
    void setUpAccountFlow(Options& options);
    // Copies address and balance from the client and, for an address, switches the history owner.
    void syncAccountState();
    static QCoro::Task<void> runAccountRestore(QPointer<AppModel> self, CancellationToken token);

    std::optional<AccountBalance> m_accountBalance;
    std::shared_ptr<AccountClient> m_account;
    std::unique_ptr<SubtitleHistoryLibrary> m_historyLibrary;
    std::vector<double> m_accountRetryDelays = defaultAccountRetryDelays;
    std::optional<TaskHandle> m_accountRestoreTask;
    RetrySleep m_accountRetrySleep;

    // ---- Initialisation ----
    void initializeDisplayValidation(const Options& options);
    void initializeNormal();
    // Switches the history to the stored owner; a stored value that is no valid key becomes "local".
    void restoreHistoryOwner();

    bool m_hasPriorSupportDirectory = false;
    bool m_latencyDebugEnabled = false;
    LatencyDebugMonitor m_latencyMonitor;
    std::unique_ptr<DiagnosticTrace> m_diagnosticTrace;
    std::unique_ptr<HealthDiagnosticLog> m_healthLog;

    // ---- Display, overlay and light-effect glue (AppModelDisplay.cpp) ----
    SubtitlePanelControl* ensureOverlay();
    void updateOverlayHeight();
    void refreshOverlayStatusInteraction();

    SubtitlePanelFactory m_panelFactory;
    std::shared_ptr<const SubtitleDisplayEnvironment> m_displayEnvironment;
    qint64 m_auralumeSequence = 0;
    // Declared last: the panel refers back to the model and goes first.
    std::unique_ptr<SubtitlePanelControl> m_overlay;
};

} // namespace sonvela
