/*
 * Tests AppModel's published Qt properties and its state when new. The meta-object must list its
 * own properties in a fixed order, each with a notify signal and a setter. Every getter of a new
 * model must hold its initial value, and setters must notify even when the value is unchanged.
 * Qwen-start refusal text is derived from the credential status. The SessionRuntime constants are
 * fixed, and generation tags and session IDs are fresh for each model. The capture and provider
 * factories passed in Options must be the ones the session calls.
 */
#include "app/model/AppModel.h"
#include "core/base/Uptime.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QRegularExpression>

namespace sonvela {
namespace {

using test::ModelHarness;

TEST(AppModelStateTest, PublishedPropertiesComeInTheirDeclaredOrderWithNotifications)
{
    // The comparison is exact, so adding, removing or reordering a published property needs the
    // same change here.
    const QStringList expected = { "appID", "secretID", "secretKey", "source", "sourceLanguage", "targetLanguage",
        "detectedLanguage", "translationModel", "qwenModel", "provider", "subtitleFontSize", "subtitleMaxRows",
        "subtitleBackgroundTransparency", "quitOnWindowClose", "autoPauseOnSilence", "appearance",
        "isAdjustingSubtitle", "auralumeEnabled", "auralumeSize", "auralumeMode", "auralumeModeSince",
        "auralumeReceipt", "doubleClickSubtitleAdjustment", "showingSettings", "settingsCategory",
        "showingAdvancedSettings", "credentialNavigationRequest", "showingHistory", "showingLogin",
        "accountRestoring", "accountConnectionUnavailable", "loginBusy", "loginEmail", "loginCode", "codeSent",
        "loginMessage", "accountEmail", "accountBalance", "activityState", "subtitleReceiptAt", "status", "sourceStatus", "running",
        "silencePaused", "busy", "logs", "subtitleLines", "subtitleHistory", "sourcePreview", "latencySnapshot", "qwenCredentialBusy",
        "qwenCredentialStatus" };
    const QMetaObject& meta = AppModel::staticMetaObject;
    QStringList names;
    // Starting at propertyOffset() skips the properties inherited from QObject, leaving only
    // AppModel's own.
    for (int index = meta.propertyOffset(); index < meta.propertyCount(); ++index) {
        const QMetaProperty property = meta.property(index);
        names << QString::fromLatin1(property.name());
        EXPECT_TRUE(property.hasNotifySignal()) << property.name();
        EXPECT_TRUE(property.isWritable()) << property.name();
    }
    EXPECT_EQ(names, expected);
}

TEST(AppModelStateTest, ANewModelHoldsTheInitialValues)
{
    ModelHarness harness;
    // Uptime is read just before and just after construction, so auralumeModeSince must fall
    // between the two readings.
    const double before = systemUptime();
    auto model = harness.makeModel();
    const double after = systemUptime();

    EXPECT_TRUE(model->appID().isEmpty() && model->secretID().isEmpty() && model->secretKey().isEmpty());
    EXPECT_EQ(model->source(), AudioSource::system);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::automatic);
    EXPECT_EQ(model->targetLanguage(), TargetLanguage::chinese);
    EXPECT_EQ(model->detectedLanguage(), std::nullopt);
    EXPECT_EQ(model->translationModel(), TranslationModel::lite);
    EXPECT_EQ(model->qwenModel(), QwenModelChoice::qwen3);
    EXPECT_EQ(model->provider(), RealtimeProviderID::sonvela);
    EXPECT_EQ(model->subtitleFontSize(), 20);
    EXPECT_EQ(model->subtitleMaxRows(), 3);
    EXPECT_EQ(model->subtitleBackgroundTransparency(), 28);
    EXPECT_FALSE(model->quitOnWindowClose());
    EXPECT_TRUE(model->autoPauseOnSilence());
    EXPECT_EQ(model->appearance(), AppAppearance::automatic);
    EXPECT_FALSE(model->isAdjustingSubtitle());
    EXPECT_FALSE(model->auralumeEnabled());
    EXPECT_EQ(model->auralumeSize(), AuralumeSize::percent100);
    EXPECT_EQ(model->auralumeMode(), AuralumeMode::idle);
    EXPECT_GE(model->auralumeModeSince(), before);
    EXPECT_LE(model->auralumeModeSince(), after);
    EXPECT_EQ(model->auralumeReceipt(), std::nullopt);
    EXPECT_TRUE(model->doubleClickSubtitleAdjustment());
    EXPECT_FALSE(model->showingSettings());
    EXPECT_EQ(model->settingsCategory(), AppSettingsCategory::general);
    EXPECT_FALSE(model->showingAdvancedSettings());
    EXPECT_EQ(model->credentialNavigationRequest(), 0);
    EXPECT_FALSE(model->showingHistory() || model->showingLogin());
    EXPECT_TRUE(model->accountRestoring());
    EXPECT_FALSE(model->accountConnectionUnavailable() || model->loginBusy() || model->codeSent());
    EXPECT_TRUE(model->loginEmail().isEmpty() && model->loginCode().isEmpty() && model->loginMessage().isEmpty());
    EXPECT_TRUE(model->accountEmail().isEmpty());
    EXPECT_EQ(model->activityState(), TranslationActivityState::idle);
    EXPECT_EQ(model->subtitleReceiptAt(), std::nullopt);
    EXPECT_EQ(model->status(), QStringLiteral("准备就绪"));
    EXPECT_EQ(model->sourceStatus(), QStringLiteral("点击开始后自动连接这台电脑的音频"));
    EXPECT_FALSE(model->running() || model->silencePaused() || model->busy());
    EXPECT_TRUE(model->logs().isEmpty() && model->subtitleLines().isEmpty() && model->subtitleHistory().isEmpty());
    EXPECT_TRUE(model->sourcePreview().isEmpty());
    EXPECT_FALSE(model->qwenCredentialBusy());
    EXPECT_EQ(model->qwenCredentialStatus(), QStringLiteral("正在读取翻译连接信息…"));

    // These are internal flags and values that are not among the published properties.
    EXPECT_TRUE(model->subtitleBackgroundFitsRows());
    EXPECT_FALSE(model->suppressPreferenceWrites());
    // Display preferences are still being initialized right after construction.
    EXPECT_TRUE(model->initializingDisplayPreferences());
    EXPECT_FALSE(model->applyingDisplayRecommendation());
    EXPECT_EQ(model->qwenCredentials(), std::nullopt);
    EXPECT_FALSE(model->credentialsLoading());
    EXPECT_EQ(model->credentialLoadFailure(), std::nullopt);
    // Creating the model writes nothing.
    EXPECT_TRUE(harness.fileContents().isEmpty());

    // A display-validation model starts with preference writes suppressed and does not restore an
    // account.
    auto validation = harness.makeModel(/*displayValidation=*/true);
    EXPECT_FALSE(validation->accountRestoring());
    EXPECT_TRUE(validation->suppressPreferenceWrites());
}

// Each setter emits its signal on every call, not only on change. Two rounds writing the values a
// new model already holds therefore count two signals each.
TEST(AppModelStateTest, EveryAssignmentNotifiesAlsoWhenUnchanged)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    int status = 0;
    int running = 0;
    int quit = 0;
    QObject::connect(model.get(), &AppModel::statusChanged, [&] { ++status; });
    QObject::connect(model.get(), &AppModel::runningChanged, [&] { ++running; });
    QObject::connect(model.get(), &AppModel::quitOnWindowCloseChanged, [&] { ++quit; });
    for (int round = 0; round < 2; ++round) {
        model->setStatus(QStringLiteral("准备就绪"));
        model->setRunning(false);
        model->setQuitOnWindowClose(false);
    }
    EXPECT_EQ(status, 2);
    EXPECT_EQ(running, 2);
    EXPECT_EQ(quit, 2);

    // The generic property path (what bindings use) runs the same setter.
    ASSERT_TRUE(model->setProperty("quitOnWindowClose", true));
    EXPECT_EQ(quit, 3);
    // The stored key carries the "Sonvela." prefix in the preference file.
    EXPECT_EQ(harness.fileContents().value("Sonvela.quitOnWindowClose"), QJsonValue(true));
}

TEST(AppModelStateTest, WithoutAQwenRecordAQwenStartIsRefused)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    // With the default relay provider there is no refusal.
    EXPECT_EQ(model->qwenCredentialRefusal(), std::nullopt); // the relay needs no Qwen key
    model->setProvider(RealtimeProviderID::alibaba);
    // Under Qwen without credentials, the refusal is the current credential status.
    EXPECT_EQ(model->qwenCredentialRefusal(), QStringLiteral("正在读取翻译连接信息…"));

    // The first two statuses are returned unchanged as the refusal. The third status and an empty
    // status both yield the same instruction text.
    const std::pair<QString, QString> cases[] = {
        { QStringLiteral("读取失败：钥匙串不可用"), QStringLiteral("读取失败：钥匙串不可用") },
        { QStringLiteral("正在读取…"), QStringLiteral("正在读取…") },
        { QStringLiteral("尚未保存"), QStringLiteral("请在设置的高级设置中填写 API Key") },
        { QString(), QStringLiteral("请在设置的高级设置中填写 API Key") },
    };
    for (const auto& [status, refusal] : cases) {
        model->setQwenCredentialStatus(status);
        EXPECT_EQ(model->qwenCredentialRefusal(), refusal) << status.toStdString();
    }
}

// Two models are made so that values which must differ per model can be compared.
TEST(AppModelStateTest, SessionFieldsStartEmptyWithTheirConstants)
{
    ModelHarness harness;
    auto first = harness.makeModel();
    auto second = harness.makeModel();
    const SessionRuntime& session = first->session();

    EXPECT_EQ(SessionRuntime::silenceTimeout, 8.0);
    EXPECT_EQ(SessionRuntime::idleLookbackLimit, 6400);
    EXPECT_EQ(SessionRuntime::preRollLimit, 64000);
    EXPECT_EQ(SessionRuntime::recoveryPreRollLimit, 256000);
    EXPECT_EQ(SessionRuntime::earlyPreviewBufferLimit, 128000);
    EXPECT_FALSE(session.earlyPreviewEnabled);

    EXPECT_EQ(session.packetCount, 0);
    EXPECT_EQ(session.capture, nullptr);
    EXPECT_FALSE(session.translator || session.pausingTranslator || session.connectingClient);
    EXPECT_FALSE(session.detector || session.connectingDetector || session.earlyPreview || session.connectingEarlyPreview);
    EXPECT_FALSE(session.maintenanceTask.isValid() || session.recoveryTask.isValid() || session.captureRecoveryTask.isValid());
    EXPECT_TRUE(session.preRoll.isEmpty() && session.earlyPreviewBuffer.isEmpty());
    // distantPast() is the "never received" marker for capture packets.
    EXPECT_EQ(session.lastCapturePacketAt, SessionRuntime::distantPast());
    // lastAudibleAt starts at a date in year 1, as an unset time.
    EXPECT_EQ(session.lastAudibleAt.date(), QDate(1, 1, 1));
    EXPECT_EQ(session.diagnosticRunID, std::nullopt);
    // Health for a new session reports idle when asked with zero times.
    EXPECT_EQ(session.translationHealth.snapshot(0, 0).state, TranslationActivityState::idle);
    // The session ID must be an uppercase hexadecimal UUID in 8-4-4-4-12 groups.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(session.subtitleSessionID)
                    .hasMatch())
        << session.subtitleSessionID.toStdString();
    // Generation tags and connection identifiers are new for every model.
    EXPECT_NE(session.captureGeneration, second->session().captureGeneration);
    // Voice generations, like capture generations, differ between two models made one after the
    // other.
    EXPECT_NE(session.voiceGeneration, second->session().voiceGeneration);
    EXPECT_NE(session.subtitleSessionID, second->session().subtitleSessionID);
}

// Options are filled field by field, not taken from the harness, so each factory can be replaced
// with one that records its calls.
TEST(AppModelStateTest, TheFactoriesAreTheOnesGiven)
{
    ModelHarness harness;
    int captures = 0;
    std::optional<std::pair<RealtimeProviderID, QString>> asked;
    AppModel::Options options;
    options.preferences = harness.openStore();
    options.sourceProbe = harness.probe;
    options.typesetter = std::make_shared<test::DeterministicTypesetter>();
    options.earlyPreviewEnabled = true;
    options.accountTokenStore = harness.tokenStore;
    options.captureFactory = [&] {
        ++captures;
        return std::shared_ptr<AudioCaptureSession>();
    };
    // Records the provider and model ID it was asked for, and returns an empty provider.
    options.providerFactory = [&](RealtimeProviderID id, QString modelID) {
        asked = { id, modelID };
        return std::shared_ptr<RealtimeTranslationProvider>();
    };
    AppModel model(std::move(options));
    // The earlyPreviewEnabled option reaches the session.
    EXPECT_TRUE(model.session().earlyPreviewEnabled);

    model.session().captureFactory();
    // A new model has the relay provider and the qwen3 tier, which yield the model ID "standard".
    model.session().providerFactory(model.provider(), model.currentModelID());
    EXPECT_EQ(captures, 1);
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->first, RealtimeProviderID::sonvela);
    EXPECT_EQ(asked->second, QStringLiteral("standard"));
}

} // namespace
} // namespace sonvela
