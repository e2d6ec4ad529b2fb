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

// One horizontal box pass over a row, reading beyond the ends as clear. The row is copied into a buffer
// with `radius` clear pixels at each end, so every output pixel is the same sum with no edge cases: for
// small radii a direct sum of the taps (the loop over x vectorises), for larger ones a running sum.
void horizontalPass(uchar* row, int width, int radius, std::vector<uchar>& padded)
{
    const size_t span = size_t(2 * radius + 1);
    padded.assign(size_t(width) + span, 0);
    std::memcpy(padded.data() + radius, row, size_t(width));
    const uint32_t scale = reciprocal(int(span));
    const uchar* in = padded.data();
    if (radius <= 4) {
        for (int x = 0; x < width; ++x) {
            uint32_t sum = 0;
            for (size_t tap = 0; tap < span; ++tap)
                sum += in[size_t(x) + tap];
            row[x] = uchar(std::min<uint32_t>((sum * scale + (1u << (kShift - 1))) >> kShift, 255));
        }
        return;
    }
    uint32_t sum = 0;
    for (size_t tap = 0; tap + 1 < span; ++tap)
        sum += in[tap];
    for (int x = 0; x < width; ++x) {
        sum += in[size_t(x) + span - 1];
        row[x] = uchar(std::min<uint32_t>((sum * scale + (1u << (kShift - 1))) >> kShift, 255));
        sum -= in[size_t(x)];
    }
}

// One vertical box pass over the whole image, row by row with one running sum per column, so memory
// is read in order and every loop over x vectorises.
void verticalPass(uchar* bits, int width, int height, int stride, int radius, std::vector<uchar>& source,
    std::vector<uint32_t>& sums)
{
    source.assign(bits, bits + size_t(stride) * size_t(height));
    sums.assign(size_t(width), 0);
    uint32_t* columns = sums.data();
    const uint32_t scale = reciprocal(2 * radius + 1);
    for (int y = 0; y < std::min(radius, height); ++y) {
        const uchar* row = source.data() + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            columns[x] += row[x];
    }
    for (int y = 0; y < height; ++y) {
        if (y + radius < height) {
            const uchar* entering = source.data() + size_t(y + radius) * size_t(stride);
            for (int x = 0; x < width; ++x)
                columns[x] += entering[x];
        }
        uchar* out = bits + size_t(y) * size_t(stride);
        for (int x = 0; x < width; ++x)
            out[x] = uchar(std::min<uint32_t>((columns[x] * scale + (1u << (kShift - 1))) >> kShift, 255));
        if (y - radius >= 0) {
            const uchar* leaving = source.data() + size_t(y - radius) * size_t(stride);
            for (int x = 0; x < width; ++x)
                columns[x] -= leaving[x];
        }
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
    std::vector<uint32_t> sums;
    for (int pass = 0; pass < passes; ++pass) {
        for (int y = 0; y < height; ++y)
            horizontalPass(bits + size_t(y) * size_t(stride), width, radius, source);
        verticalPass(bits, width, height, stride, radius, source, sums);
    }
}

} // namespace sonvela
