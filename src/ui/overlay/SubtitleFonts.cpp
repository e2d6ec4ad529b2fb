#include "ui/overlay/SubtitleFonts.h"

#include "platform/text/QtTextTypesetter.h"

#include <QImage>

namespace sonvela {

namespace {

constexpr int kDotsPerMeter96Dpi = 3780;

const QtTextTypesetter& regularTypesetter()
{
    static const QtTextTypesetter regular(QString::fromLatin1(QtTextTypesetter::defaultFamily), QFont::Normal);
    return regular;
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

QFont lineFont(double fontSize)
{
    static const QtTextTypesetter semibold;
    return semibold.font(fontSize);
}

QPaintDevice* measuringDevice()
{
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
