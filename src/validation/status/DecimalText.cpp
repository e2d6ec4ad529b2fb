/*
 * Gives the shortest text that reads back as the same double, and adds ".0" only when that text
 * has no decimal point, exponent or non-finite spelling.
 */
#include "validation/status/DecimalText.h"

#include <charconv>

namespace sonvela {

QString shortestDecimal(double value)
{
    char buffer[64];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // std::to_chars without a format gives the shortest round-trip form, so 24 comes out as "24"
    // and needs the suffix; "nan", "inf" and "-inf" are left alone by the 'n' and 'i' tests.
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n'))
        && !text.contains(QLatin1Char('i')))
        text += QStringLiteral(".0");
    return text;
}

} // namespace sonvela
