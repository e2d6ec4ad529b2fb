#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// The pages of the settings view, in the order they are listed. Not stored.
enum class AppSettingsCategory {
    general,
    subtitles,
    account,
};

QString rawValue(AppSettingsCategory value);

template <>
std::optional<AppSettingsCategory> fromRawValue<AppSettingsCategory>(const QString& rawValue);
template <>
const std::vector<AppSettingsCategory>& allCases<AppSettingsCategory>();

} // namespace sonvela
