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

QString rawValue(TargetLanguage language);
// The same Chinese name as the source language with the same code.
QString displayName(TargetLanguage language);

template <>
std::optional<TargetLanguage> fromRawValue<TargetLanguage>(const QString& rawValue);
template <>
const std::vector<TargetLanguage>& allCases<TargetLanguage>();

} // namespace sonvela
