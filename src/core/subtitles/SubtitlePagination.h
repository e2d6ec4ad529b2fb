#pragma once

#include "core/subtitles/SubtitleTypesetter.h"

#include <QString>

#include <vector>

namespace sonvela {

// Cuts subtitle text into pages of at most `maxRows` typeset lines each.
namespace SubtitlePagination {

// Lines are broken at max(maxWidth − 12, 180) points with `typesetter` at `fontSize`; a `maxRows` of 1
// or less gives one line per page. The pages, concatenated, give the text back unchanged; an empty text
// gives no pages. A line never ends inside a user-perceived character when the typesetter suggests
// nothing that fits: it then takes that one character.
std::vector<QString> pages(const SubtitleTypesetter& typesetter, const QString& text, double maxWidth,
    double fontSize, int maxRows);

} // namespace SubtitlePagination

} // namespace sonvela
