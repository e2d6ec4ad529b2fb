#pragma once

#include "core/base/RawValueEnum.h"

#include <QString>
#include <vector>

namespace sonvela {

// Which service a provider talks to; the raw value is the case name.
enum class RealtimeProviderID {
    tencent,
    alibaba,
    sonvela,
};

QString rawValue(RealtimeProviderID id);

template <>
std::optional<RealtimeProviderID> fromRawValue<RealtimeProviderID>(const QString& rawValue);
template <>
const std::vector<RealtimeProviderID>& allCases<RealtimeProviderID>();

} // namespace sonvela
