#pragma once

#include "platform/text/QtTextTypesetter.h"

#include <QFont>

class QPaintDevice;

namespace sonvela {
class SubtitleTypesetter;
}

namespace sonvela {

// The pinned subtitle fonts and the device text is measured for. Points are logical pixels, measured for
// a 96-dpi device whatever the screen, as the subtitle typesetter does. Every font is the typesetter's
// family list (the Latin face, the CJK face, then the emoji face), so a line's measures are those of
// the list, not of its first face alone.
namespace SubtitleFonts {

// Breaks the caption's rows, in the row font.
const SubtitleTypesetter& rowTypesetter();
// The font of the caption's rows: regular weight.
QFont rowFont(double fontSize);
// The vertical measures of a row in the row font.
QtTextTypesetter::LineMetrics rowMetrics(double fontSize);
// The font whose metrics give the subtitle line height: semibold.
QFont lineFont(double fontSize);
// The vertical measures of the line font that give the subtitle line height.
QtTextTypesetter::LineMetrics lineMetrics(double fontSize);
// A 96-dpi device for measuring (one point is one pixel).
QPaintDevice* measuringDevice();

} // namespace SubtitleFonts

} // namespace sonvela
