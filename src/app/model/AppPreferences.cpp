/*
 * Defines the stored preference keys and turns each stored value back into a setting. Most readers
 * compare the stored value with one enumerator's raw value and take the other enumerator on any
 * mismatch. So an absent key, a value of another type and an unknown string all end the same way.
 * The remaining readers parse through fromRawValue or a percent mapping and fall back in the same
 * manner.
 */
#include "app/model/AppPreferences.h"

#include "core/base/PreferenceStore.h"
namespace sonvela {

// All keys share one prefix, and the three display-recommendation flags sit under a further
// sub-prefix. Renaming any key string leaves values already saved under the old name unread.
const QString AppPreferences::audioSource = QStringLiteral("Sonvela.audioSource");
const QString AppPreferences::provider = QStringLiteral("Sonvela.provider");
const QString AppPreferences::translationModel = QStringLiteral("Sonvela.translationModel");
const QString AppPreferences::qwenModel = QStringLiteral("Sonvela.qwenModel");
const QString AppPreferences::qwenTargetLanguage = QStringLiteral("Sonvela.qwenTargetLanguage");
const QString AppPreferences::tencentSourceLanguage = QStringLiteral("Sonvela.tencentSourceLanguage");
const QString AppPreferences::qwenSourceLanguage = QStringLiteral("Sonvela.qwenSourceLanguage");
const QString AppPreferences::qwen38SourceLanguage = QStringLiteral("Sonvela.qwen38SourceLanguage");
const QString AppPreferences::subtitleFontSize = QStringLiteral("Sonvela.subtitleFontSize");
const QString AppPreferences::subtitleMaxRows = QStringLiteral("Sonvela.subtitleMaxRows");
const QString AppPreferences::subtitleBackgroundTransparency = QStringLiteral("Sonvela.subtitleBackgroundTransparency");
const QString AppPreferences::subtitleBackgroundFitsRows = QStringLiteral("Sonvela.subtitleBackgroundFitsRows");
const QString AppPreferences::quitOnWindowClose = QStringLiteral("Sonvela.quitOnWindowClose");
const QString AppPreferences::autoPauseOnSilence = QStringLiteral("Sonvela.autoPauseOnSilence");
const QString AppPreferences::appearance = QStringLiteral("Sonvela.appearance");
const QString AppPreferences::auralumeEnabled = QStringLiteral("Sonvela.auralumeEnabled");
const QString AppPreferences::auralumeSize = QStringLiteral("Sonvela.auralumeSize");
const QString AppPreferences::doubleClickSubtitleAdjustment = QStringLiteral("Sonvela.doubleClickSubtitleAdjustment");
const QString AppPreferences::fontAutomatic = QStringLiteral("Sonvela.displayRecommendation.fontAutomatic");
const QString AppPreferences::lightAutomatic = QStringLiteral("Sonvela.displayRecommendation.lightAutomatic");
const QString AppPreferences::widthAutomatic = QStringLiteral("Sonvela.displayRecommendation.widthAutomatic");
const QString AppPreferences::subtitleHistoryOwner = QStringLiteral("Sonvela.subtitleHistoryOwner");

AudioSource AppPreferences::readAudioSource(const PreferenceStore& store)
{
    // The optional from the store compares equal only when a value is present and matches, so a
    // missing key falls through to system.
    return store.stringValue(audioSource) == rawValue(AudioSource::chrome) ? AudioSource::chrome : AudioSource::system;
}

TranslationModel AppPreferences::readTranslationModel(const PreferenceStore& store)
{
    return store.stringValue(translationModel) == rawValue(TranslationModel::standard) ? TranslationModel::standard
                                                                                       : TranslationModel::lite;
}

QwenModelChoice AppPreferences::readQwenModel(const PreferenceStore& store)
{
    return store.stringValue(qwenModel) == rawValue(QwenModelChoice::qwen38) ? QwenModelChoice::qwen38
                                                                             : QwenModelChoice::qwen3;
}

TargetLanguage AppPreferences::readTargetLanguage(const PreferenceStore& store)
{
    // An absent key and an unparsable code reach chinese by different steps. The first substitutes
    // "zh" before parsing; the second fails to parse.
    const QString code = store.stringValue(qwenTargetLanguage).value_or(QStringLiteral("zh"));
    return fromRawValue<TargetLanguage>(code).value_or(TargetLanguage::chinese);
}

QString AppPreferences::readSourceLanguageCode(const PreferenceStore& store, const QString& key)
{
    // The caller chooses the key, so this one reader serves all three source-language keys. Any
    // stored string is returned unchecked.
    return store.stringValue(key).value_or(QStringLiteral("auto"));
}

bool AppPreferences::readQuitOnWindowClose(const PreferenceStore& store)
{
    return store.boolValue(quitOnWindowClose).value_or(false);
}

bool AppPreferences::readAutoPauseOnSilence(const PreferenceStore& store)
{
    // Unlike quit-on-close, a missing value here means on.
    return store.boolValue(autoPauseOnSilence).value_or(true);
}

AppAppearance AppPreferences::readAppearance(const PreferenceStore& store)
{
    return fromRawValue<AppAppearance>(store.stringValue(appearance).value_or(QString()))
        .value_or(AppAppearance::automatic);
}

bool AppPreferences::readAuralumeEnabled(const PreferenceStore& store)
{
    return store.boolValue(auralumeEnabled).value_or(false);
}

AuralumeSize AppPreferences::readAuralumeSize(const PreferenceStore& store)
{
    // Only an integer stored value is considered. A missing value, or one that maps to no size,
    // gives percent100.
    const std::optional<qint64> stored = store.integerValue(auralumeSize);
    if (!stored)
        return AuralumeSize::percent100;
    return auralumeSizeFromPercent(*stored).value_or(AuralumeSize::percent100);
}

bool AppPreferences::readDoubleClickSubtitleAdjustment(const PreferenceStore& store)
{
    return store.boolValue(doubleClickSubtitleAdjustment).value_or(true);
}

std::optional<QString> AppPreferences::readSubtitleHistoryOwner(const PreferenceStore& store)
{
    // The key is returned unchecked; restoreHistoryOwner validates it before use.
    return store.stringValue(subtitleHistoryOwner);
}

} // namespace sonvela
