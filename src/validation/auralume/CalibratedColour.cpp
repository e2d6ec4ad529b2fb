/*
 * Converts colours from a fixed calibrated RGB space into sRGB with a transform that is built on
 * the first call and reused by every later call.
 */
#include "validation/auralume/CalibratedColour.h"

#include <QColorSpace>
#include <QColorTransform>
#include <QPointF>

namespace sonvela {

QColor CalibratedColour::rgb(double red, double green, double blue, double alpha)
{
    static const QColorTransform toSrgb = QColorSpace(QPointF(0.3127, 0.3290), QPointF(0.630, 0.340),
        QPointF(0.295, 0.605), QPointF(0.155, 0.077), QColorSpace::TransferFunction::Gamma, 1.8f)
                                              .transformationToColorSpace(QColorSpace::SRgb);
    QColor colour = toSrgb.map(QColor::fromRgbF(float(red), float(green), float(blue)));
    // Alpha is set after the mapping, so the transform sees only opaque RGB and the requested
    // alpha passes through unchanged.
    colour.setAlphaF(float(alpha));
    return colour;
}

} // namespace sonvela
