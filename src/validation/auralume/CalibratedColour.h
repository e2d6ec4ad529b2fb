#pragma once

#include <QColor>

namespace sonvela {

// Colours given in the calibrated RGB colour space of the desktop the light-effect backdrops were drawn for:
// the generic RGB space of a typical display (D65 white, P22 phosphors, a pure 1.8 gamma), which the
// desktop converts to the screen's colours when it draws. Our screens take sRGB values as they are, so a
// calibrated colour is converted to sRGB here: a calibrated (0.48, 0.61, 0.64) shows as about
// (140, 171, 179) / 255, lighter than the same numbers taken as sRGB. Black and white stay as they are.
class CalibratedColour {
public:
    // The sRGB colour of calibrated (red, green, blue) components in 0...1, with the given alpha.
    static QColor rgb(double red, double green, double blue, double alpha = 1);
};

} // namespace sonvela
