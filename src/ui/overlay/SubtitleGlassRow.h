#pragma once

#include <QString>

#include <cstdint>

namespace sonvela {

// One visual row of the subtitle caption: a segment of one subtitle line that fits the text width.
struct SubtitleGlassRow {
    QString id; // the line's id, ":visual:", then the segment number within the line
    QString text; // the segment without line breaks at either end
    int64_t confirmedCharacters = 0; // confirmed user-perceived characters at the start of `text`
    bool isNewest = false;
    double opacity = 1.0;
    double width = 0; // typographic width rounded up to a whole point, at most the maximum width

    bool operator==(const SubtitleGlassRow&) const = default;
};

} // namespace sonvela
