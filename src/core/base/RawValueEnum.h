#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace sonvela {

// Enumerations that have a raw string value specialise these: `fromRawValue<E>(text)` parses by exact,
// case-sensitive comparison; `allCases<E>()` lists the cases in their declared order.
template <typename E>
std::optional<E> fromRawValue(const QString& rawValue);

template <typename E>
const std::vector<E>& allCases();

} // namespace sonvela
