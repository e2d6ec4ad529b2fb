#pragma once

#include <QImage>
#include <QRectF>

namespace sonvela {

// How many pixels of a rectangle differ between two pictures: a pixel counts when the sum of its red,
// green and blue differences (fractions 0 to 1) is above 0.012; alpha is not compared. The rectangle is
// in pixels of the first picture, top-left origin; only the first picture's size clips it, and pixels the
// second picture does not have are skipped.
class AuralumePixelDifference {
public:
    static constexpr double threshold = 0.012;

    static qint64 count(const QImage& a, const QImage& b, const QRectF& rect);
};

} // namespace sonvela
