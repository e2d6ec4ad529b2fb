#pragma once

#include "app/model/AppAppearance.h"
#include "app/model/AuralumeSize.h"
#include "app/model/QwenModelChoice.h"
#include "core/capture/AudioSource.h"
#include "core/session/SourceLanguage.h"
#include "core/session/TargetLanguage.h"
#include "core/session/TranslationModel.h"

#include <QString>
#include <optional>

namespace sonvela {

class PreferenceStore;

// The preference keys of the application model and how each stored value reads back. Every reader
// falls back to the key's default when the key is absent or holds a value of another type or an unknown
// value; nothing here writes.
class AppPreferences {
public:
    static const QString audioSource;
    static const QString provider;
    static const QString translationModel;
    static const QString qwenModel;
    static const QString qwenTargetLanguage;
    static const QString tencentSourceLanguage;
    static const QString qwenSourceLanguage;
    static const QString qwen38SourceLanguage;
    static const QString subtitleFontSize;
    static const QString subtitleMaxRows;
    static const QString subtitleBackgroundTransparency;
    static const QString subtitleBackgroundFitsRows;
    static const QString quitOnWindowClose;
    static const QString autoPauseOnSilence;
    static const QString appearance;
    static const QString auralumeEnabled;
    static const QString auralumeSize;
    static const QString doubleClickSubtitleAdjustment;
    static const QString fontAutomatic;
    static const QString lightAutomatic;
    static const QString widthAutomatic;
    static const QString subtitleHistoryOwner;

    // `system` unless the store holds exactly "Google Chrome".
    static AudioSource readAudioSource(const PreferenceStore& store);
    // `lite` unless the store holds exactly "标准版".
    static TranslationModel readTranslationModel(const PreferenceStore& store);
    // `qwen3` unless the store holds exactly "千问 3.8".
    static QwenModelChoice readQwenModel(const PreferenceStore& store);
    // The stored code ("zh" when absent); a code that names no subtitle language gives `chinese`.
    static TargetLanguage readTargetLanguage(const PreferenceStore& store);
    // The code stored under one of the three source-language keys, "auto" when none is stored.
    static QString readSourceLanguageCode(const PreferenceStore& store, const QString& key);
    // False unless the store holds the Boolean true.
    static bool readQuitOnWindowClose(const PreferenceStore& store);
    // True unless the store holds the Boolean false.
    static bool readAutoPauseOnSilence(const PreferenceStore& store);
    // `automatic` unless the store holds "light" or "dark".
    static AppAppearance readAppearance(const PreferenceStore& store);
    // False unless the store holds the Boolean true.
    static bool readAuralumeEnabled(const PreferenceStore& store);
    // The size stored as the integer 100, 125 or 150; `percent100` for anything else.
    static AuralumeSize readAuralumeSize(const PreferenceStore& store);
    // True unless the store holds the Boolean false.
    static bool readDoubleClickSubtitleAdjustment(const PreferenceStore& store);
    // The stored owner key (the history archive checks its form); no owner when none is stored.
    static std::optional<QString> readSubtitleHistoryOwner(const PreferenceStore& store);
};

} // namespace sonvela
