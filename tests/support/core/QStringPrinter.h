#pragma once

#include <QString>

#include <ostream>

// Readable QString values in test failure messages (gtest finds it beside QString, in the global namespace).
inline void PrintTo(const QString& value, std::ostream* os)
{
    *os << '"' << value.toStdString() << '"';
}
