/*
 * Counts the pixels in a rectangle whose colour differs noticeably between two images.
 */
#include "validation/auralume/AuralumePixelDifference.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace sonvela {

qint64 AuralumePixelDifference::count(const QImage& a, const QImage& b, const QRectF& rect)
{
    // Edges are truncated and clamped to the first image. For example, a rectangle from x = 92.5
    // to 312.7 covers columns 92 through 311.
    const int top = std::max(0, int(std::trunc(rect.top())));
    const int left = std::max(0, int(std::trunc(rect.left())));
    const int bottom = std::min(a.height(), int(std::trunc(rect.bottom())));
    const int right = std::min(a.width(), int(std::trunc(rect.right())));
    qint64 differing = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (x >= b.width() || y >= b.height())
                continue;
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            const int sum = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
            // 0.012 × 255 ≈ 3.06, so a pixel counts only when its channel differences sum to 4 or
            // more.
            if (sum / 255.0 > threshold)
                ++differing;
        }
    }
    return differing;
}

} // namespace sonvela
