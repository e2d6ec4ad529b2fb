// The hot-word list validation: any text either passes or throws a TranslationFailure, never anything else;
// a list that passes is also accepted by the address builder.

#include "core/providers/tencent/TencentSpeechTranslateURL.h"
#include "core/session/TranslationFailure.h"

#include <QString>

#include <cstddef>
#include <cstdint>

using namespace sonvela;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString list = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    bool valid = true;
    try {
        TencentSpeechTranslateURL::validateHotwordList(list, SourceLanguage::english);
    } catch (const TranslationFailure&) {
        valid = false;
    }
    if (!valid)
        return 0;
    try {
        TencentSpeechTranslateURL::make(QStringLiteral("1300000001"), QStringLiteral("id"), QStringLiteral("key"),
            SourceLanguage::english, TranslationModel::lite, 1700000000, 1, QStringLiteral("voice"), list,
            std::nullopt);
    } catch (const TranslationFailure&) {
        __builtin_trap();
    }
    return 0;
}
