/*
 * Tests how AppModel remembers and writes the source language for each provider and tier, what it
 * derives from the provider and tier, and how it refreshes the audio-source status through an
 * asynchronous probe. Each test builds a ModelHarness, makes a model from it, drives the model's
 * setters, then checks its getters and the harness's preference file contents. Tests that select
 * Tencent end by running the event loop until credentialsLoading() is false, so the credential
 * load that choosing Tencent starts ends before the model is destroyed. The probe tests set the
 * harness probe's inventory, error or holding flag before making the model, then poll with
 * runUntil for the status text.
 */
#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "core/base/PreferenceStore.h"
#include "core/capture/CaptureError.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sonvela {
namespace {

using test::ModelHarness;
using test::runUntil;

// The relay (sonvela) and Qwen (alibaba) both read and write qwenSourceLanguage, and Tencent uses
// tencentSourceLanguage, so Japanese chosen under Tencent leaves the earlier "en" in place.
TEST(AppModelSelectionTest, EachProviderFamilyAndTierRemembersItsOwnSourceLanguage)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setProvider(RealtimeProviderID::sonvela);
    model->setSourceLanguage(SourceLanguage::english);
    // Setting a language writes its raw value at once, so the file already holds "en" without any
    // further step.
    EXPECT_EQ(harness.fileContents().value(AppPreferences::qwenSourceLanguage), QJsonValue("en"));

    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::automatic); // nothing stored for Tencent yet
    model->setSourceLanguage(SourceLanguage::japanese);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::tencentSourceLanguage), QJsonValue("ja"));
    EXPECT_EQ(harness.fileContents().value(AppPreferences::qwenSourceLanguage), QJsonValue("en"));

    // The relay and Qwen share the tier's key.
    model->setProvider(RealtimeProviderID::alibaba);
    // Qwen reads the English that was stored while the relay was selected.
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::english);
    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::japanese);
    // Choosing Tencent started a credential load, so wait until it has ended.
    runUntil([&] { return !model->credentialsLoading(); });
}

// The qwen38 tier has its own key. Selecting that tier drops whatever that key held, here "de",
// and writes "auto". Returning to qwen3 brings back the language kept under the other key.
TEST(AppModelSelectionTest, TheAdvancedTierOffersOnlyAutomaticDetection)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setProvider(RealtimeProviderID::sonvela);
    model->setSourceLanguage(SourceLanguage::french);
    // Under the qwen3 tier the relay offers 19 choices, automatic included.
    EXPECT_EQ(model->availableSourceLanguages().size(), 19u);

    // The preference is written directly, bypassing the model, so the test can show that a stored
    // value is not restored for this tier.
    model->preferences().setString(AppPreferences::qwen38SourceLanguage, QStringLiteral("de"));
    model->setQwenModel(QwenModelChoice::qwen38);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::automatic);
    EXPECT_EQ(model->availableSourceLanguages(), std::vector<SourceLanguage> { SourceLanguage::automatic });
    EXPECT_EQ(model->sourceLanguagePreferenceKey(), AppPreferences::qwen38SourceLanguage);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::qwen38SourceLanguage), QJsonValue("auto"));

    // French returns because qwen3 keeps its own key, which the qwen38 write left untouched.
    model->setQwenModel(QwenModelChoice::qwen3);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::french);
}

// Each case gets a fresh harness, so nothing stored by one case is seen by the next.
TEST(AppModelSelectionTest, TencentRestoresOnlyItsFourLanguages)
{
    struct Case {
        const char* stored;
        SourceLanguage restored;
        const char* written;
    };
    // Each row gives the value stored before Tencent is chosen, the language restored, and the
    // value written back. Any value Tencent cannot offer, whether an unknown name or no value at
    // all, becomes automatic and is written as "auto".
    const Case cases[] = {
        { "fr", SourceLanguage::automatic, "auto" }, // a language Tencent does not offer
        { "ja", SourceLanguage::japanese, "ja" },
        { "klingon", SourceLanguage::automatic, "auto" }, // names no language
        { nullptr, SourceLanguage::automatic, "auto" }, // nothing stored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(absent)");
        ModelHarness harness;
        auto model = harness.makeModel();
        // A null entry leaves the key unset.
        if (c.stored)
            model->preferences().setString(AppPreferences::tencentSourceLanguage, QString::fromUtf8(c.stored));
        model->setProvider(RealtimeProviderID::tencent);
        EXPECT_EQ(model->sourceLanguage(), c.restored);
        EXPECT_EQ(harness.fileContents().value(AppPreferences::tencentSourceLanguage), QJsonValue(c.written));
        // The offered list is the same whatever was stored.
        EXPECT_EQ(model->availableSourceLanguages(), tencentChoices());
        runUntil([&] { return !model->credentialsLoading(); });
    }
}

// The whole file is compared against a snapshot taken before the tier change. Any extra key
// written, such as the qwen38 language, would fail the test.
TEST(AppModelSelectionTest, SwitchingTheTierUnderTencentLeavesTheSourceLanguageAlone)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setProvider(RealtimeProviderID::tencent);
    model->setSourceLanguage(SourceLanguage::korean);
    // A value under the qwen38 key shows that the tier change does not load it while Tencent is
    // selected.
    model->preferences().setString(AppPreferences::qwen38SourceLanguage, QStringLiteral("fr"));
    const QJsonObject before = harness.fileContents();

    model->setQwenModel(QwenModelChoice::qwen38);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::korean);
    QJsonObject expected = before;
    // The only change is the tier's own stored raw value.
    expected.insert(AppPreferences::qwenModel, QStringLiteral("千问 3.8"));
    EXPECT_EQ(harness.fileContents(), expected);
    runUntil([&] { return !model->credentialsLoading(); });
}

// A model made for display validation stores only the provider and the tier. Neither Tencent's nor
// the tier's source-language key is written.
TEST(AppModelSelectionTest, ADisplayValidationModelWritesNoSourceLanguage)
{
    ModelHarness harness;
    auto model = harness.makeModel(/*displayValidation=*/true);
    model->setProvider(RealtimeProviderID::tencent);
    model->setSourceLanguage(SourceLanguage::english);
    model->setQwenModel(QwenModelChoice::qwen38);
    EXPECT_EQ(harness.fileContents().keys(), (QStringList { AppPreferences::provider, AppPreferences::qwenModel }));
    runUntil([&] { return !model->credentialsLoading(); });
}

// One model walks through the cases in order, so each case starts from the provider, tier and
// Tencent model left by the one before.
TEST(AppModelSelectionTest, DerivedValuesFollowProviderAndTier)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    struct Case {
        RealtimeProviderID provider;
        QwenModelChoice tier;
        TranslationModel tencentModel;
        const char* modelID;
    };
    // The tier and the Tencent model are paired one way for the relay and Qwen and the opposite
    // way for Tencent. An ID taken from the wrong setting would therefore not match the expected
    // one.
    const Case cases[] = {
        { RealtimeProviderID::sonvela, QwenModelChoice::qwen3, TranslationModel::standard, "standard" },
        { RealtimeProviderID::sonvela, QwenModelChoice::qwen38, TranslationModel::lite, "advanced" },
        { RealtimeProviderID::alibaba, QwenModelChoice::qwen3, TranslationModel::standard, "qwen3.5-livetranslate-flash-realtime" },
        { RealtimeProviderID::alibaba, QwenModelChoice::qwen38, TranslationModel::lite, "qwen3.8-livetranslate-flash-realtime" },
        { RealtimeProviderID::tencent, QwenModelChoice::qwen38, TranslationModel::standard, "hunyuan-translation" },
        { RealtimeProviderID::tencent, QwenModelChoice::qwen3, TranslationModel::lite, "hunyuan-translation-lite" },
    };
    model->setTargetLanguage(TargetLanguage::english);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.modelID);
        model->setProvider(c.provider);
        model->setQwenModel(c.tier);
        model->setTranslationModel(c.tencentModel);
        EXPECT_EQ(model->currentModelID(), QString::fromUtf8(c.modelID));
        // Tencent always reports Chinese as its effective target, whatever target is stored.
        EXPECT_EQ(model->effectiveTargetLanguage(),
            c.provider == RealtimeProviderID::tencent ? TargetLanguage::chinese : TargetLanguage::english);
    }
    // The stored target language is not touched by Tencent's fixed Chinese.
    EXPECT_EQ(model->targetLanguage(), TargetLanguage::english);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::qwenTargetLanguage), QJsonValue("en"));
    runUntil([&] { return !model->credentialsLoading(); });
}

// Under automatic detection, the name is the label followed by the detected language's display
// name. Choosing an explicit language makes the name that language's display name alone, ignoring
// what was detected.
TEST(AppModelSelectionTest, TheLanguageNameCarriesTheDetectedLanguage)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    EXPECT_EQ(model->currentLanguageName(), displayName(SourceLanguage::automatic));
    model->setDetectedLanguage(SourceLanguage::japanese);
    EXPECT_EQ(model->currentLanguageName(), QStringLiteral("自动识别：") + displayName(SourceLanguage::japanese));
    model->setSourceLanguage(SourceLanguage::korean);
    EXPECT_EQ(model->currentLanguageName(), displayName(SourceLanguage::korean));
}

// The options are built by hand so that loadStoredCredentials can be replaced with one that
// returns no credentials.
TEST(AppModelSelectionTest, ChoosingTencentStartsOneCredentialLoad)
{
    ModelHarness harness;
    AppModel::Options options = harness.options();
    options.loadStoredCredentials = [] { return std::optional<TencentCredentials>(); };
    auto model = std::make_unique<AppModel>(std::move(options));
    model->setProvider(RealtimeProviderID::tencent);
    EXPECT_TRUE(model->credentialsLoading());
    model->setProvider(RealtimeProviderID::tencent); // a load already runs: no second one
    // runUntil returns whether the condition became true before it gave up.
    EXPECT_TRUE(runUntil([&] { return !model->credentialsLoading(); }));
}

// ---- Audio-source status -------------------------------------------------------------------------------

struct ProbeCase {
    // Label used in SCOPED_TRACE so a failing case names itself.
    const char* what;
    // What the probe reports. The refusal and failure cases leave it default-built, since their
    // error is thrown instead.
    AudioSourceInventory inventory;
    // Exception the probe throws. Null means the probe answers normally.
    std::exception_ptr error;
    QString status;
};

// The cases cover a running browser, an absent browser, refused access and an unreachable server.
// The refused case carries a CaptureError and the unreachable case a plain runtime_error whose
// message ends up in the status text.
TEST(AppModelSelectionTest, TheSourceStatusTellsWhetherTheBrowserCanBeCaptured)
{
    const ProbeCase cases[] = {
        { "browser running", { true, true }, nullptr, QStringLiteral("已发现 Chrome，可捕获其音频") },
        { "browser absent", { true, false }, nullptr, QStringLiteral("未发现运行中的 Chrome；请先打开 Chrome") },
        { "access refused", {}, std::make_exception_ptr(CaptureError::permissionDenied()),
            QStringLiteral("尚未获准访问声音服务器；请在声音服务器或沙盒的权限设置中允许 Quillory") },
        { "server unreachable", {}, std::make_exception_ptr(std::runtime_error("Connection refused")),
            QStringLiteral("无法枚举来源：Connection refused") },
    };
    for (const ProbeCase& c : cases) {
        SCOPED_TRACE(c.what);
        ModelHarness harness;
        harness.probe->inventory = c.inventory;
        harness.probe->error = c.error;
        auto model = harness.makeModel();
        // Before any source is chosen, the model shows the same initial status as a new model.
        EXPECT_EQ(model->sourceStatus(), QStringLiteral("点击开始后自动连接这台电脑的音频"));
        model->setSource(AudioSource::chrome); // the observer refreshes the status in a task
        // On timeout, the actual status is printed to show which text was reached instead.
        EXPECT_TRUE(runUntil([&] { return model->sourceStatus() == c.status; }))
            << model->sourceStatus().toStdString();
    }
}

// The whole-computer source sets its status directly. The probe's call count stays at zero.
TEST(AppModelSelectionTest, TheWholeComputerNeedsNoProbe)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    model->setSource(AudioSource::system);
    EXPECT_TRUE(runUntil([&] { return model->sourceStatus() == QStringLiteral("点击开始后自动连接系统音频"); }));
    EXPECT_EQ(harness.probe->calls, 0);
}

// With holding set, the probe is entered but withholds its answer until release(). The browser
// answer then arrives after the source has already changed to system, and it must be discarded.
TEST(AppModelSelectionTest, ALateBrowserAnswerDoesNotOverwriteTheSystemStatus)
{
    ModelHarness harness;
    harness.probe->holding = true;
    harness.probe->inventory = { true, true };
    auto model = harness.makeModel();
    model->setSource(AudioSource::chrome);
    // Waiting for the first call ensures the probe is already holding before the source changes.
    ASSERT_TRUE(runUntil([&] { return harness.probe->calls == 1; }));
    model->setSource(AudioSource::system);
    ASSERT_TRUE(runUntil([&] { return model->sourceStatus() == QStringLiteral("点击开始后自动连接系统音频"); }));

    harness.probe->release();
    // 50 ms of event-loop time let the released answer reach the model if it were going to.
    test::runFor(50);
    EXPECT_EQ(model->sourceStatus(), QStringLiteral("点击开始后自动连接系统音频"));
}

// The model is destroyed while the probe is held. The test passes if releasing the probe
// afterwards does not crash.
TEST(AppModelSelectionTest, AProbeAnswerAfterTheModelIsGoneIsDropped)
{
    ModelHarness harness;
    harness.probe->holding = true;
    auto model = harness.makeModel();
    model->setSource(AudioSource::chrome);
    ASSERT_TRUE(runUntil([&] { return harness.probe->calls == 1; }));
    model.reset();
    harness.probe->release();
    test::runFor(50); // the refresh resumes and must not touch the destroyed model
}

} // namespace
} // namespace sonvela
