#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The application's light or dark appearance; `automatic` follows the desktop. The raw value is stored.
enum class AppAppearance {
    automatic,
    light,
    dark,
};

QString rawValue(AppAppearance value);

template <>
std::optional<AppAppearance> fromRawValue<AppAppearance>(const QString& rawValue);
template <>
const std::vector<AppAppearance>& allCases<AppAppearance>();

} // namespace sonvela
