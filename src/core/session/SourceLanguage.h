#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The spoken language of the audio; the raw value is the language code ("auto" for detection).
enum class SourceLanguage {
    automatic,
    chinese,
    english,
    japanese,
    korean,
    russian,
    french,
    german,
    portuguese,
    spanish,
    italian,
    indonesian,
    vietnamese,
    thai,
    arabic,
    cantonese,
    hindi,
    greek,
    turkish,
};

// The Chinese name shown to users.
QString displayName(SourceLanguage language);
// The caption of the source-text area.
QString transcriptLabel(SourceLanguage language);
bool isQwenSupported(SourceLanguage language);
bool usesRealtimeTranslation(SourceLanguage language);
// The source languages offered when the Tencent provider is chosen.
const std::vector<SourceLanguage>& tencentChoices();

template <>
const RawValueTable<SourceLanguage>& rawValueTable<SourceLanguage>();

} // namespace sonvela
