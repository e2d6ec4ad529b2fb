/*
 * Keeps two lazily built typesetters, one from the default families at normal weight and one
 * default-constructed, plus a one-pixel image used as the measuring device. All three are
 * function-local statics shared by every caller.
 */
#include "ui/overlay/SubtitleFonts.h"

#include <QImage>

namespace sonvela {

namespace {

// 3780 dots per metre is about 96 dots per inch, since 96 / 0.0254 is about 3779.5.
constexpr int kDotsPerMeter96Dpi = 3780;

const QtTextTypesetter& regularTypesetter()
{
    static const QtTextTypesetter regular(QtTextTypesetter::defaultFamilies(), QFont::Normal);
    return regular;
}

const QtTextTypesetter& semiboldTypesetter()
{
    static const QtTextTypesetter semibold;
    return semibold;
}

} // namespace

namespace SubtitleFonts {

const SubtitleTypesetter& rowTypesetter()
{
    return regularTypesetter();
}

QFont rowFont(double fontSize)
{
    return regularTypesetter().font(fontSize);
}

QtTextTypesetter::LineMetrics rowMetrics(double fontSize)
{
    return regularTypesetter().lineMetrics(fontSize);
}

QFont lineFont(double fontSize)
{
    return semiboldTypesetter().font(fontSize);
}

QtTextTypesetter::LineMetrics lineMetrics(double fontSize)
{
    return semiboldTypesetter().lineMetrics(fontSize);
}

QPaintDevice* measuringDevice()
{
    // The image is static, so the returned pointer stays valid for the rest of the program.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32_Premultiplied);
        image.setDotsPerMeterX(kDotsPerMeter96Dpi);
        image.setDotsPerMeterY(kDotsPerMeter96Dpi);
        return image;
    }();
    return &device;
}

} // namespace SubtitleFonts

} // namespace sonvela
