#pragma once

#include "core/session/SubtitleLine.h"
#include "ui/overlay/SubtitleGlassRow.h"

#include <QList>
#include <QString>

#include <vector>

namespace sonvela {

// Breaks subtitle lines into the visual rows of the caption: the pinned subtitle font at regular weight,
// lines in order, and no more than `maxRows` rows in all (the first rows win).
namespace SubtitleGlassLayout {

std::vector<SubtitleGlassRow> rows(const QList<SubtitleLine>& lines, double maxWidth, double fontSize, int maxRows);

// Typographic width of `text` in the row font, unrounded.
double typographicWidth(const QString& text, double fontSize);

} // namespace SubtitleGlassLayout

} // namespace sonvela
