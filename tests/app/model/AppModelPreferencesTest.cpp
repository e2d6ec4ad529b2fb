/*
 * Checks how AppModel writes and reads its preferences through a PreferenceStore backed by a JSON
 * file that a ModelHarness provides. A table of writers pairs each setter with the key and JSON
 * value it must leave in the file, and says whether display-validation models skip the write. One
 * test runs that table on normal models and reads each value back through a fresh store; another
 * runs it on display-validation models. A second table puts raw JSON in the file and checks what
 * each AppPreferences reader returns, defaults included. Other tests cover repeated writes, the
 * automatic font and light flags, a damaged file and a folder that cannot be created.
 */
#include "app/model/AppModel.h"
#include "app/model/AppPreferences.h"
#include "core/base/PreferenceStore.h"
#include "support/core/EventLoop.h"
#include "support/model/ModelHarness.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonArray>
#include <QFileInfo>

#include <functional>

namespace sonvela {
namespace {

using test::ModelHarness;

// One setter call and the file entry it must produce.
struct Writer {
    const char* what;
    std::function<void(AppModel&)> assign;
    QString key;
    // The JSON value expected under key; its type also decides how the value is read back.
    QJsonValue stored;
    // True when a display-validation model skips this write.
    bool gated;
};

// The gated entries are source language, the subtitle and light-effect settings, auto-pause and
// double-click adjustment. Source, provider, the two model choices, target language, appearance
// and quit behaviour are written by any model.
std::vector<Writer> writers()
{
    return {
        { "source", [](AppModel& m) { m.setSource(AudioSource::chrome); }, AppPreferences::audioSource, "Google Chrome", false },
        { "provider", [](AppModel& m) { m.setProvider(RealtimeProviderID::alibaba); }, AppPreferences::provider, "alibaba", false },
        { "translationModel", [](AppModel& m) { m.setTranslationModel(TranslationModel::standard); }, AppPreferences::translationModel, "标准版", false },
        { "qwenModel", [](AppModel& m) { m.setQwenModel(QwenModelChoice::qwen38); }, AppPreferences::qwenModel, "千问 3.8", false },
        { "targetLanguage", [](AppModel& m) { m.setTargetLanguage(TargetLanguage::english); }, AppPreferences::qwenTargetLanguage, "en", false },
        { "appearance", [](AppModel& m) { m.setAppearance(AppAppearance::dark); }, AppPreferences::appearance, "dark", false },
        { "quitOnWindowClose", [](AppModel& m) { m.setQuitOnWindowClose(true); }, AppPreferences::quitOnWindowClose, true, false },
        { "sourceLanguage", [](AppModel& m) { m.setSourceLanguage(SourceLanguage::japanese); }, AppPreferences::qwenSourceLanguage, "ja", true },
        { "subtitleFontSize", [](AppModel& m) { m.setSubtitleFontSize(24.5); }, AppPreferences::subtitleFontSize, 24.5, true },
        { "subtitleMaxRows", [](AppModel& m) { m.setSubtitleMaxRows(4); }, AppPreferences::subtitleMaxRows, 4, true },
        { "subtitleBackgroundTransparency", [](AppModel& m) { m.setSubtitleBackgroundTransparency(40.5); }, AppPreferences::subtitleBackgroundTransparency, 40.5, true },
        { "autoPauseOnSilence", [](AppModel& m) { m.setAutoPauseOnSilence(false); }, AppPreferences::autoPauseOnSilence, false, true },
        { "auralumeEnabled", [](AppModel& m) { m.setAuralumeEnabled(true); }, AppPreferences::auralumeEnabled, true, true },
        { "auralumeSize", [](AppModel& m) { m.setAuralumeSize(AuralumeSize::percent125); }, AppPreferences::auralumeSize, 125, true },
        { "doubleClickSubtitleAdjustment", [](AppModel& m) { m.setDoubleClickSubtitleAdjustment(false); }, AppPreferences::doubleClickSubtitleAdjustment, false, true },
    };
}

TEST(AppModelPreferencesTest, EachAssignmentWritesItsKeyWithItsType)
{
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.what);
        // A new harness for each row keeps each write alone in its file.
        ModelHarness harness;
        auto model = harness.makeModel();
        writer.assign(*model);
        EXPECT_EQ(harness.fileContents().value(writer.key), writer.stored);
        // Read back by a new start with the same type: integers stay integers, texts stay texts.
        const auto reread = harness.openStore();
        // Numbers are compared as doubles, which covers both 4 and 24.5.
        if (writer.stored.isBool())
            EXPECT_EQ(reread->boolValue(writer.key), writer.stored.toBool());
        else if (writer.stored.isString())
            EXPECT_EQ(reread->stringValue(writer.key), writer.stored.toString());
        else
            EXPECT_EQ(reread->doubleValue(writer.key), writer.stored.toDouble());
    }
}

TEST(AppModelPreferencesTest, ADisplayValidationModelSkipsOnlyTheGatedWrites)
{
    for (const Writer& writer : writers()) {
        SCOPED_TRACE(writer.what);
        ModelHarness harness;
        auto model = harness.makeModel(/*displayValidation=*/true);
        writer.assign(*model);
        const QJsonObject contents = harness.fileContents();
        // For a gated write the file stays empty, so no side write happened either; the contents
        // are printed on failure.
        if (writer.gated) {
            EXPECT_TRUE(contents.isEmpty()) << QJsonDocument(contents).toJson().toStdString();
        } else {
            // Exactly its own key: the source-language re-read behind provider and tier is gated.
            EXPECT_EQ(contents.keys(), QStringList { writer.key });
            EXPECT_EQ(contents.value(writer.key), writer.stored);
        }
    }
}

TEST(AppModelPreferencesTest, AssigningAnUnchangedValueWritesAgain)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    // Leaving the initialising state lets a font-size change switch the automatic font off.
    model->finishInitializingDisplayPreferences();
    PreferenceStore& store = model->preferences();

    // The same font size twice: the size is written and the automatic font switched off each time.
    for (int round = 0; round < 2; ++round) {
        // Both keys are overwritten through the model's own store before each call, so the checks
        // pass only if the setter writes again even though the model already holds 20.
        store.setBool(AppPreferences::fontAutomatic, true);
        store.setString(AppPreferences::subtitleFontSize, QStringLiteral("stale"));
        model->setSubtitleFontSize(20);
        EXPECT_EQ(harness.fileContents().value(AppPreferences::fontAutomatic), QJsonValue(false));
        EXPECT_EQ(harness.fileContents().value(AppPreferences::subtitleFontSize), QJsonValue(20));
    }
    // A stale text under the quit key is replaced by the boolean, although false is already the
    // model's value.
    store.setString(AppPreferences::quitOnWindowClose, QStringLiteral("stale"));
    model->setQuitOnWindowClose(false);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::quitOnWindowClose), QJsonValue(false));
}

TEST(AppModelPreferencesTest, AutomaticDisplayFlagsStayOnDuringInitialisationAndRecommendations)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    // The model starts in the initialising state, where sizes are written but the automatic flags
    // are left alone.
    ASSERT_TRUE(model->initializingDisplayPreferences());
    model->setSubtitleFontSize(24);
    model->setAuralumeSize(AuralumeSize::percent150);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::subtitleFontSize), QJsonValue(24));
    EXPECT_EQ(harness.fileContents().value(AppPreferences::auralumeSize), QJsonValue(150));
    EXPECT_FALSE(harness.fileContents().contains(AppPreferences::fontAutomatic));
    EXPECT_FALSE(harness.fileContents().contains(AppPreferences::lightAutomatic));

    model->finishInitializingDisplayPreferences();
    // While a recommendation is being applied, size changes also leave the flags alone.
    model->setApplyingDisplayRecommendation(true);
    model->setSubtitleFontSize(26);
    model->setAuralumeSize(AuralumeSize::percent125);
    EXPECT_FALSE(harness.fileContents().contains(AppPreferences::fontAutomatic));
    EXPECT_FALSE(harness.fileContents().contains(AppPreferences::lightAutomatic));

    // Only a change outside both states writes fontAutomatic and lightAutomatic as false.
    model->setApplyingDisplayRecommendation(false);
    model->setSubtitleFontSize(27);
    model->setAuralumeSize(AuralumeSize::percent100);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::fontAutomatic), QJsonValue(false));
    EXPECT_EQ(harness.fileContents().value(AppPreferences::lightAutomatic), QJsonValue(false));

    // A display-validation model stays initialising for its whole life.
    auto validation = harness.makeModel(/*displayValidation=*/true);
    // finishInitializingDisplayPreferences has no effect on this model.
    validation->finishInitializingDisplayPreferences();
    EXPECT_TRUE(validation->initializingDisplayPreferences());
}

TEST(AppModelPreferencesTest, TheLightEffectSizeIsWrittenOnlyWhenItChanges)
{
    ModelHarness harness;
    auto model = harness.makeModel();
    // Leaving the initialising state, so that a real size change also writes the automatic light
    // flag.
    model->finishInitializingDisplayPreferences();
    // 999 is put in the file behind the model's back; the model still holds 100.
    model->preferences().setInteger(AppPreferences::auralumeSize, 999);

    int notifications = 0;
    QObject::connect(model.get(), &AppModel::auralumeSizeChanged, [&] { ++notifications; });
    model->setAuralumeSize(AuralumeSize::percent100); // unchanged
    // The notification still fires once for the unchanged value, but the file keeps 999 and the
    // automatic flag is not written.
    EXPECT_EQ(notifications, 1);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::auralumeSize), QJsonValue(999));
    EXPECT_FALSE(harness.fileContents().contains(AppPreferences::lightAutomatic));

    // A real change writes 150 and turns the automatic light flag off.
    model->setAuralumeSize(AuralumeSize::percent150);
    EXPECT_EQ(harness.fileContents().value(AppPreferences::auralumeSize), QJsonValue(150));
    EXPECT_EQ(harness.fileContents().value(AppPreferences::lightAutomatic), QJsonValue(false));
}

// How each stored value reads back at start; "-" leaves the key absent.
struct Reading {
    QString key;
    QJsonValue stored; // Undefined: absent
    // Reads the value through AppPreferences and turns it into text so every kind of value
    // compares the same way.
    std::function<QString(const PreferenceStore&)> read;
    QString expected;
};

TEST(AppModelPreferencesTest, StoredValuesReadBackWithTheirDefaults)
{
    // Each reader returns text: enums through rawValue, booleans as 0 or 1, the light size as its
    // percent, and an absent owner as none.
    const auto source = [](const PreferenceStore& s) { return rawValue(AppPreferences::readAudioSource(s)); };
    const auto model = [](const PreferenceStore& s) { return rawValue(AppPreferences::readTranslationModel(s)); };
    const auto tier = [](const PreferenceStore& s) { return rawValue(AppPreferences::readQwenModel(s)); };
    const auto target = [](const PreferenceStore& s) { return rawValue(AppPreferences::readTargetLanguage(s)); };
    const auto quit = [](const PreferenceStore& s) { return QString::number(AppPreferences::readQuitOnWindowClose(s)); };
    const auto pause = [](const PreferenceStore& s) { return QString::number(AppPreferences::readAutoPauseOnSilence(s)); };
    const auto look = [](const PreferenceStore& s) { return rawValue(AppPreferences::readAppearance(s)); };
    const auto light = [](const PreferenceStore& s) { return QString::number(AppPreferences::readAuralumeEnabled(s)); };
    const auto size = [](const PreferenceStore& s) { return QString::number(percent(AppPreferences::readAuralumeSize(s))); };
    const auto click = [](const PreferenceStore& s) {
        return QString::number(AppPreferences::readDoubleClickSubtitleAdjustment(s));
    };
    const auto owner = [](const PreferenceStore& s) {
        return AppPreferences::readSubtitleHistoryOwner(s).value_or(QStringLiteral("none"));
    };
    const auto qwenSource = [](const PreferenceStore& s) {
        return AppPreferences::readSourceLanguageCode(s, AppPreferences::qwenSourceLanguage);
    };
    const QJsonValue absent(QJsonValue::Undefined);
    const QString hexOwner(64, QLatin1Char('a'));

    // Only exact spellings and types are accepted; a different case, spacing, type or unlisted
    // value gives the default. Besides its default of 100, the light size accepts only the
    // integers 125 and 150, so 125.5, 175 and the text 125 all read as 100.
    const std::vector<Reading> readings = {
        { AppPreferences::audioSource, absent, source, "Mac 本机" },
        { AppPreferences::audioSource, "Google Chrome", source, "Google Chrome" },
        { AppPreferences::audioSource, "Chrome", source, "Mac 本机" },
        { AppPreferences::audioSource, 1, source, "Mac 本机" },
        { AppPreferences::translationModel, absent, model, "轻量版" },
        { AppPreferences::translationModel, "标准版", model, "标准版" },
        { AppPreferences::translationModel, "standard", model, "轻量版" },
        { AppPreferences::qwenModel, absent, tier, "千问 3" },
        { AppPreferences::qwenModel, "千问 3.8", tier, "千问 3.8" },
        { AppPreferences::qwenModel, "千问3.8", tier, "千问 3" },
        { AppPreferences::qwenTargetLanguage, absent, target, "zh" },
        { AppPreferences::qwenTargetLanguage, "ja", target, "ja" },
        { AppPreferences::qwenTargetLanguage, "auto", target, "zh" },
        { AppPreferences::qwenTargetLanguage, "xx", target, "zh" },
        { AppPreferences::qwenSourceLanguage, absent, qwenSource, "auto" },
        { AppPreferences::qwenSourceLanguage, "fr", qwenSource, "fr" },
        { AppPreferences::qwenSourceLanguage, true, qwenSource, "auto" },
        { AppPreferences::quitOnWindowClose, absent, quit, "0" },
        { AppPreferences::quitOnWindowClose, true, quit, "1" },
        { AppPreferences::quitOnWindowClose, "true", quit, "0" },
        { AppPreferences::quitOnWindowClose, 1, quit, "0" },
        { AppPreferences::autoPauseOnSilence, absent, pause, "1" },
        { AppPreferences::autoPauseOnSilence, false, pause, "0" },
        { AppPreferences::autoPauseOnSilence, "false", pause, "1" },
        { AppPreferences::autoPauseOnSilence, 0, pause, "1" },
        { AppPreferences::appearance, absent, look, "automatic" },
        { AppPreferences::appearance, "dark", look, "dark" },
        { AppPreferences::appearance, "Dark", look, "automatic" },
        { AppPreferences::auralumeEnabled, absent, light, "0" },
        { AppPreferences::auralumeEnabled, true, light, "1" },
        { AppPreferences::auralumeEnabled, "yes", light, "0" },
        { AppPreferences::auralumeSize, absent, size, "100" },
        { AppPreferences::auralumeSize, 125, size, "125" },
        { AppPreferences::auralumeSize, 150, size, "150" },
        { AppPreferences::auralumeSize, "125", size, "100" },
        { AppPreferences::auralumeSize, 125.5, size, "100" },
        { AppPreferences::auralumeSize, 175, size, "100" },
        { AppPreferences::doubleClickSubtitleAdjustment, absent, click, "1" },
        { AppPreferences::doubleClickSubtitleAdjustment, false, click, "0" },
        { AppPreferences::doubleClickSubtitleAdjustment, "false", click, "1" },
        { AppPreferences::subtitleHistoryOwner, absent, owner, "none" },
        { AppPreferences::subtitleHistoryOwner, hexOwner, owner, hexOwner },
        { AppPreferences::subtitleHistoryOwner, 5, owner, "none" },
    };
    for (const Reading& reading : readings) {
        // The value is wrapped in an array because QJsonDocument holds only an object or an array.
        SCOPED_TRACE((reading.key + " = " + QJsonDocument(QJsonArray { reading.stored }).toJson(QJsonDocument::Compact))
                         .toStdString());
        ModelHarness harness;
        QJsonObject contents;
        // An absent case writes an empty object.
        if (!reading.stored.isUndefined())
            contents.insert(reading.key, reading.stored);
        // The file is written directly, bypassing the store, so the reader sees exactly this JSON.
        QDir().mkpath(QFileInfo(harness.path()).absolutePath());
        QFile file(harness.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(contents).toJson());
        file.close();
        // A fresh store reads the file as a new start would.
        EXPECT_EQ(reading.read(*harness.openStore()), reading.expected);
        // Reading never rewrites the stored value.
        EXPECT_EQ(harness.fileContents(), contents);
    }
}

TEST(AppModelPreferencesTest, ADamagedFileLeavesTheModelOnDefaultsAndUntouched)
{
    ModelHarness harness;
    QDir().mkpath(QFileInfo(harness.path()).absolutePath());
    // Truncated JSON: a trailing comma and no closing brace.
    const QByteArray damaged("{\"Sonvela.quitOnWindowClose\": true,");
    {
        QFile file(harness.path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    // Stderr is captured across both the load and the later writes, so the warning may come from
    // either.
    testing::internal::CaptureStderr();
    auto model = harness.makeModel();
    // Defaults are used; the true in the damaged file is not read.
    EXPECT_FALSE(AppPreferences::readQuitOnWindowClose(model->preferences()));
    model->setQuitOnWindowClose(true);
    model->setSubtitleFontSize(22);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find("damaged"), std::string::npos) << message;

    // The model keeps the new values in memory while the damaged bytes on disk stay exactly as
    // they were.
    EXPECT_TRUE(model->quitOnWindowClose());
    EXPECT_EQ(model->subtitleFontSize(), 22);
    QFile file(harness.path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), damaged);
}

TEST(AppModelPreferencesTest, AnUnwritableFolderIsReportedAndTheModelKeepsRunning)
{
    QTemporaryDir directory;
    const QString blocked = directory.filePath(QStringLiteral("Sonvela"));
    {
        QFile file(blocked); // a plain file where the store's folder belongs
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    ModelHarness harness;
    // The harness is given a store whose folder path is a plain file, so its writes fail.
    auto model = harness.makeModel(false, std::make_shared<PreferenceStore>(blocked + "/preferences.json"));
    testing::internal::CaptureStderr();
    model->setProvider(RealtimeProviderID::tencent);
    model->setSourceLanguage(SourceLanguage::korean);
    const std::string message = testing::internal::GetCapturedStderr();
    // The failure is reported on stderr, and the values still take effect in the model.
    EXPECT_NE(message.find("kept for this run only"), std::string::npos) << message;
    EXPECT_EQ(model->provider(), RealtimeProviderID::tencent);
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::korean);
    // The value stays for this run: switching away and back restores it from memory.
    testing::internal::CaptureStderr();
    model->setProvider(RealtimeProviderID::sonvela);
    model->setProvider(RealtimeProviderID::tencent);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(model->sourceLanguage(), SourceLanguage::korean);
    test::runFor(20); // let the spawned credential load finish
}

} // namespace
} // namespace sonvela
