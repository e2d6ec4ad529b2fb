// Loads a preferences file of arbitrary bytes, reads every key with every typed read and every
// preference of the model, and checks that a store that loaded writes a file that loads back the same.

#include "app/model/AppPreferences.h"
#include "core/base/PreferenceStore.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static, so one temporary directory serves every input of the run and each input overwrites
    // the same file; Truncate keeps a shorter input from leaving bytes of an earlier, longer one
    // behind.
    static QTemporaryDir directory;
    const QString path = directory.filePath(QStringLiteral("preferences.json"));
    {
        QFile file(path);
        // Aborting here keeps a temporary folder that cannot be written from passing as a harmless
        // input.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }

    sonvela::PreferenceStore store(path);
    // The results are thrown away: only a crash or a sanitizer report during a read counts as a
    // failure.
    for (const QString& key : store.keys()) {
        (void)store.value(key);
        (void)store.boolValue(key);
        (void)store.stringValue(key);
        (void)store.doubleValue(key);
        (void)store.integerValue(key);
    }
    using sonvela::AppPreferences;
    (void)AppPreferences::readAudioSource(store);
    (void)AppPreferences::readTranslationModel(store);
    (void)AppPreferences::readQwenModel(store);
    (void)AppPreferences::readTargetLanguage(store);
    (void)AppPreferences::readSourceLanguageCode(store, AppPreferences::qwenSourceLanguage);
    (void)AppPreferences::readQuitOnWindowClose(store);
    (void)AppPreferences::readAutoPauseOnSilence(store);
    (void)AppPreferences::readAppearance(store);
    (void)AppPreferences::readAuralumeEnabled(store);
    (void)AppPreferences::readAuralumeSize(store);
    (void)AppPreferences::readDoubleClickSubtitleAdjustment(store);
    (void)AppPreferences::readSubtitleHistoryOwner(store);

    // Only a store that reports itself persistent goes through the write-and-reload check.
    if (store.isPersistent()) {
        if (!store.setBool(AppPreferences::quitOnWindowClose, true))
            std::abort();
        // A second store on the same path reads what setBool wrote; it must also be persistent and
        // hold the same keys with the same values.
        const sonvela::PreferenceStore reread(path);
        if (!reread.isPersistent() || reread.keys() != store.keys())
            std::abort();
        for (const QString& key : store.keys()) {
            if (reread.value(key) != store.value(key))
                std::abort();
        }
    }
    return 0;
}
