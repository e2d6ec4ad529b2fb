/*
 * Rejects values holding any character below 0x20 or DEL; characters above 0x7f pass.
 */
#include "core/net/HeaderSafety.h"

#include <algorithm>

namespace sonvela {

bool isHeaderSafe(const QString& value)
{
    return std::none_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; });
}

} // namespace sonvela
