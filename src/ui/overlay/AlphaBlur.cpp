#include "ui/overlay/AlphaBlur.h"

#include <QImage>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sonvela {

namespace {

constexpr int kShift = 16;

// Multiplier that divides by `span` (with rounding) through a shift; sums stay below 2^16 × 255.
uint32_t reciprocal(int span)
{
    return uint32_t(((1u << kShift) + uint32_t(span) / 2) / uint32_t(span));
}

// One horizontal box pass over a row, reading beyond the ends as clear.
void horizontalPass(uchar* row, int width, int radius, std::vector<uchar>& source)
{
    source.assign(row, row + width);
    const uint32_t scale = reciprocal(2 * radius + 1);
    int sum = 0;
    for (int x = 0; x < std::min(radius, width); ++x)
        sum += source[size_t(x)];
    for (int x = 0; x < width; ++x) {
        if (x + radius < width)
            sum += source[size_t(x + radius)];
        if (x - radius - 1 >= 0)
            sum -= source[size_t(x - radius - 1)];
        row[x] = uchar(std::min<uint32_t>((uint32_t(sum) * scale + (1u << (kShift - 1))) >> kShift, 255));
    }
}

// One vertical box pass over the whole image, row by row with one running sum per column, so memory
// is read in order.
void verticalPass(uchar* bits, int width, int height, int stride, int radius, std::vector<uchar>& source,
    std::vector<int>& sums)
{
    source.assign(bits, bits + size_t(stride) * size_t(height));
    sums.assign(size_t(width), 0);
    const uint32_t scale = reciprocal(2 * radius + 1);
    for (int y = 0; y < std::min(radius, height); ++y) {
        const uchar* row = source.data() + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            sums[size_t(x)] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        if (y + radius < height) {
            const uchar* entering = source.data() + size_t(y + radius) * size_t(stride);
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] += entering[x];
        }
        if (y - radius - 1 >= 0) {
            const uchar* leaving = source.data() + size_t(y - radius - 1) * size_t(stride);
            for (int x = 0; x < width; ++x)
                sums[size_t(x)] -= leaving[x];
        }
        uchar* out = bits + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            out[x] = uchar(std::min<uint32_t>((uint32_t(sums[size_t(x)]) * scale + (1u << (kShift - 1))) >> kShift, 255));
    }
}

} // namespace

void blurAlpha(QImage& image, int radius, int passes)
{
    if (image.isNull() || image.format() != QImage::Format_Alpha8 || radius <= 0)
        return;
    const int width = image.width();
    const int height = image.height();
    const int stride = int(image.bytesPerLine());
    uchar* bits = image.bits();
    std::vector<uchar> source;
    std::vector<int> sums;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y)
            horizontalPass(bits + size_t(y) * size_t(stride), width, radius, source);
        verticalPass(bits, width, height, stride, radius, source, sums);
    }
}

} // namespace sonvela
