#pragma once

#include "core/base/RawValueTable.h"

#include <QString>
#include <optional>
#include <type_traits>
#include <vector>

namespace sonvela {

// Enumerations that have a raw string value specialise rawValueTable<E>() with their table (declared
// beside the enumeration, defined in its source file). Then `rawValue(e)` gives the raw value,
// `fromRawValue<E>(text)` parses by exact, case-sensitive comparison and `allCases<E>()` lists the
// cases in their declared order.
template <typename E>
const RawValueTable<E>& rawValueTable();

template <typename E>
    requires std::is_enum_v<E>
QString rawValue(E value)
{
    return rawValueTable<E>().rawValue(value);
}

template <typename E>
std::optional<E> fromRawValue(const QString& rawValue)
{
    return rawValueTable<E>().fromRawValue(rawValue);
}

template <typename E>
const std::vector<E>& allCases()
{
    return rawValueTable<E>().allCases();
}

} // namespace sonvela
