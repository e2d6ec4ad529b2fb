#include "ui/overlay/AlphaBlur.h"

#include <QImage>

#include <algorithm>
#include <vector>

namespace sonvela {

namespace {

constexpr int kPasses = 3;

// One box pass over `count` values `stride` apart, reading edges as clear.
void boxPass(uchar* values, int count, int stride, int radius, std::vector<int>& scratch)
{
    scratch.assign(size_t(count), 0);
    for (int i = 0; i < count; ++i)
        scratch[size_t(i)] = values[i * stride];
    const int width = 2 * radius + 1;
    int sum = 0;
    for (int i = 0; i < std::min(radius, count); ++i)
        sum += scratch[size_t(i)];
    for (int i = 0; i < count; ++i) {
        const int entering = i + radius;
        const int leaving = i - radius - 1;
        if (entering < count)
            sum += scratch[size_t(entering)];
        if (leaving >= 0)
            sum -= scratch[size_t(leaving)];
        values[i * stride] = uchar((sum + width / 2) / width);
    }
}

} // namespace

void blurAlpha(QImage& image, int reach)
{
    if (image.isNull() || image.format() != QImage::Format_Alpha8 || reach <= 0)
        return;
    const int radius = std::max(1, reach / kPasses);
    const int width = image.width();
    const int height = image.height();
    const int stride = int(image.bytesPerLine());
    uchar* bits = image.bits();
    std::vector<int> scratch;
    for (int pass = 0; pass < kPasses; ++pass) {
        for (int y = 0; y < height; ++y)
            boxPass(bits + y * stride, width, 1, radius, scratch);
        for (int x = 0; x < width; ++x)
            boxPass(bits + x, height, stride, radius, scratch);
    }
}

} // namespace sonvela
