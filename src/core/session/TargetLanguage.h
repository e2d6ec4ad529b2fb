#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The subtitle language: the source languages without `automatic`, Chinese first.
enum class TargetLanguage {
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

// The same Chinese name as the source language with the same code.
QString displayName(TargetLanguage language);

template <>
const RawValueTable<TargetLanguage>& rawValueTable<TargetLanguage>();

} // namespace sonvela
