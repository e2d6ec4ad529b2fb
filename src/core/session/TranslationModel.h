#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The two Tencent translation tiers. The raw value is stored and shown; apiValue is sent to the service.
enum class TranslationModel {
    lite,
    standard,
};

QString rawValue(TranslationModel model);
QString apiValue(TranslationModel model);

template <>
std::optional<TranslationModel> fromRawValue<TranslationModel>(const QString& rawValue);
template <>
const std::vector<TranslationModel>& allCases<TranslationModel>();

} // namespace sonvela
