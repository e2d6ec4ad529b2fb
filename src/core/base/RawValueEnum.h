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

// The case whose `rawValue(case)` equals `text` exactly, searched in `allCases<E>()`: the body of a
// `fromRawValue` specialisation for an enumeration with a `rawValue` function.
template <typename E>
std::optional<E> caseWithRawValue(const QString& text)
{
    for (E value : allCases<E>()) {
        if (text == rawValue(value))
            return value;
    }
    return std::nullopt;
}

} // namespace sonvela
