#pragma once

#include <QImage>
#include <QRect>
#include <QRgb>

#include <algorithm>
#include <cmath>
#include <map>

namespace sonvela::test {

// Contrast of text and of controls' edges on pictures of windows, as WCAG measures it.

// The relative luminance of a colour (sRGB, 0 for black to 1 for white).
inline double relativeLuminance(QRgb colour)
{
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(colour)) + 0.7152 * channel(qGreen(colour)) + 0.0722 * channel(qBlue(colour));
}

// The contrast ratio of two colours, 1 to 21.
inline double contrastRatio(QRgb first, QRgb second)
{
    const double a = relativeLuminance(first);
    const double b = relativeLuminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The colour counted most often.
inline QRgb mostCommonColour(const std::map<QRgb, int>& counts)
{
    QRgb most = 0;
    int best = -1;
    for (const auto& [colour, count] : counts) {
        if (count > best) {
            best = count;
            most = colour;
        }
    }
    return most;
}

// The colour covering most of `rect` of `image`: the background behind text.
inline QRgb backgroundIn(const QImage& image, const QRect& rect)
{
    std::map<QRgb, int> counts;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) | 0xff000000u];
    }
    return mostCommonColour(counts);
}

// The contrast of the text drawn in `rect` of `image` against its background: the pixel that stands
// out most from the colour covering most of the rectangle.
inline double textContrast(const QImage& image, const QRect& rect)
{
    const QRgb background = backgroundIn(image, rect);
    double best = 1;
    const QRect inside = rect.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x)
            best = std::max(best, contrastRatio(image.pixel(x, y), background));
    }
    return best;
}

// The contrast of a control's edge against what lies round it, as WCAG measures controls (3:1 is the
// least for one to be made out): the pixel of the band `band` pixels wide just inside `rect` that stands
// out most from the colour covering most of the ring `margin` pixels wide just outside it. A control
// whose edge cannot be told from its surroundings measures about 1:1.
inline double edgeContrast(const QImage& image, const QRect& rect, int band = 2, int margin = 3)
{
    std::map<QRgb, int> counts;
    const QRect ring = rect.adjusted(-margin, -margin, margin, margin).intersected(image.rect());
    for (int y = ring.top(); y <= ring.bottom(); ++y) {
        for (int x = ring.left(); x <= ring.right(); ++x) {
            if (!rect.contains(x, y))
                ++counts[image.pixel(x, y) | 0xff000000u];
        }
    }
    const QRgb background = mostCommonColour(counts);
    double contrast = 1;
    const QRect inside = rect.intersected(image.rect());
    const QRect core = rect.adjusted(band, band, -band, -band);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (!core.contains(x, y))
                contrast = std::max(contrast, contrastRatio(image.pixel(x, y), background));
        }
    }
    return contrast;
}

// The smallest rectangle holding every pixel in which two pictures of one size differ (a control drawn in
// one and not in the other); empty where they are the same.
inline QRect changedPixels(const QImage& with, const QImage& without)
{
    QRect box;
    for (int y = 0; y < std::min(with.height(), without.height()); ++y) {
        for (int x = 0; x < std::min(with.width(), without.width()); ++x) {
            if (with.pixel(x, y) != without.pixel(x, y))
                box |= QRect(x, y, 1, 1);
        }
    }
    return box;
}

} // namespace sonvela::test
