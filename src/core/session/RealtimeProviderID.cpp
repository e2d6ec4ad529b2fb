#include "core/session/RealtimeProviderID.h"

namespace sonvela {

QString rawValue(RealtimeProviderID id)
{
    switch (id) {
    case RealtimeProviderID::tencent:
        return QStringLiteral("tencent");
    case RealtimeProviderID::alibaba:
        return QStringLiteral("alibaba");
    case RealtimeProviderID::sonvela:
        return QStringLiteral("sonvela");
    }
    return {};
}

template <>
std::optional<RealtimeProviderID> fromRawValue<RealtimeProviderID>(const QString& text)
{
    for (RealtimeProviderID id : allCases<RealtimeProviderID>()) {
        if (text == rawValue(id))
            return id;
    }
    return std::nullopt;
}

template <>
const std::vector<RealtimeProviderID>& allCases<RealtimeProviderID>()
{
    static const std::vector<RealtimeProviderID> cases = { RealtimeProviderID::tencent, RealtimeProviderID::alibaba,
        RealtimeProviderID::sonvela };
    return cases;
}

} // namespace sonvela
