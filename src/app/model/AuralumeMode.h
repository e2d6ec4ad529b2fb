#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// What the light effect shows, derived from the activity state. The raw value is the case name.
enum class AuralumeMode {
    idle,
    connecting,
    mute,
    waiting,
    recovering,
    stalled,
    error,
};

QString rawValue(AuralumeMode value);

template <>
std::optional<AuralumeMode> fromRawValue<AuralumeMode>(const QString& rawValue);
template <>
const std::vector<AuralumeMode>& allCases<AuralumeMode>();

} // namespace sonvela
