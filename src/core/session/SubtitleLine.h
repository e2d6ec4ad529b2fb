#pragma once

#include <QString>
#include <cstdint>

namespace sonvela {

// One displayed subtitle row. confirmedCharacters counts leading user-perceived characters of text
// that are final. Equal when all five fields are equal.
struct SubtitleLine {
    QString id;
    QString text;
    int64_t confirmedCharacters = 0;
    bool isNewest = false;
    double opacity = 1.0;

    bool operator==(const SubtitleLine&) const = default;
};

} // namespace sonvela
