#pragma once

#include "core/base/Checks.h"

#include <QString>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

namespace sonvela {

// The raw string values of an enumeration whose cases count up from 0, listed in declared order:
// rawValue looks a case up by its value, fromRawValue parses by exact, case-sensitive comparison, and
// allCases lists the cases in declared order. Built once (a function-local static) and then read-only.
template <typename E>
class RawValueTable {
public:
    struct Row {
        E value;
        // UTF-8.
        const char* rawValue;
    };

    RawValueTable(std::initializer_list<Row> rows)
    {
        for (const Row& row : rows)
            add(row.value, text(row.rawValue));
    }

    // Builds the table from other rows (such as the enumeration's own table of several columns), given
    // the two members it needs; the raw value member is UTF-8 text or a QString.
    template <typename Rows, typename RowType, typename RawType>
    RawValueTable(const Rows& rows, E RowType::*value, RawType RowType::*rawValue)
    {
        for (const RowType& row : rows)
            add(row.*value, text(row.*rawValue));
    }

    QString rawValue(E value) const { return m_rawValues.at(static_cast<size_t>(value)); }

    std::optional<E> fromRawValue(const QString& text) const
    {
        for (size_t index = 0; index < m_rawValues.size(); ++index) {
            if (m_rawValues[index] == text)
                return m_cases[index];
        }
        return std::nullopt;
    }

    const std::vector<E>& allCases() const { return m_cases; }

private:
    static QString text(const char* utf8) { return QString::fromUtf8(utf8); }
    static QString text(const QString& rawValue) { return rawValue; }

    void add(E value, QString rawValue)
    {
        SONVELA_CHECK(static_cast<size_t>(value) == m_cases.size(), "raw value rows are in declared order");
        m_cases.push_back(value);
        m_rawValues.push_back(std::move(rawValue));
    }

    std::vector<E> m_cases;
    std::vector<QString> m_rawValues;
};

} // namespace sonvela
