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

QString apiValue(TranslationModel model);

template <>
const RawValueTable<TranslationModel>& rawValueTable<TranslationModel>();

} // namespace sonvela
