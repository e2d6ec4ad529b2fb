/*
 * Supplies the raw-value table for provider IDs, pairing each of the three cases with its own case
 * name as text.
 */
#include "core/session/RealtimeProviderID.h"

namespace sonvela {

template <>
const RawValueTable<RealtimeProviderID>& rawValueTable<RealtimeProviderID>()
{
    static const RawValueTable<RealtimeProviderID> table {
        { RealtimeProviderID::tencent, "tencent" },
        { RealtimeProviderID::alibaba, "alibaba" },
        { RealtimeProviderID::sonvela, "sonvela" },
    };
    return table;
}

} // namespace sonvela
