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

template <>
const RawValueTable<RealtimeProviderID>& rawValueTable<RealtimeProviderID>();

} // namespace sonvela
