#include "ui/overlay/SubtitleGlassSurface.h"

#include "ui/overlay/AlphaBlur.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr double kCornerRadius = 7;
constexpr double kBandBlur = 11; // reach of the band blur on each side, points
constexpr double kBandLayerOpacity = 0.66;
constexpr double kBandMaskResolution = 0.25; // of the device resolution
constexpr double kGlintLayerOpacity = 0.58;

QColor rgba(int red, int green, int blue, double alpha)
{
    return QColor::fromRgbF(float(red / 255.0), float(green / 255.0), float(blue / 255.0),
        float(std::clamp(alpha, 0.0, 1.0)));
}

QPen strokePen(const QBrush& brush, double width, Qt::PenCapStyle cap = Qt::FlatCap)
{
    QPen pen(brush, width, Qt::SolidLine, cap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    return pen;
}

} // namespace

double SubtitleGlassSurface::strength(double opacity)
{
    return std::min(std::max(opacity / 0.72, 0.0), 1.4);
}

QLinearGradient SubtitleGlassSurface::sheen(QPointF from, QPointF to)
{
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, rgba(247, 253, 255, 0.04));
    gradient.setColorAt(0.24, rgba(247, 253, 255, 0.52));
    gradient.setColorAt(0.65, rgba(247, 253, 255, 0.70));
    gradient.setColorAt(1, rgba(247, 253, 255, 0.07));
    return gradient;
}

const QImage& SubtitleGlassSurface::bandLayer(const BandKey& key)
{
    if (key == m_bandKey && !m_bandLayer.isNull())
        return m_bandLayer;
    m_bandKey = key;
    // The layer covers the bubble and the blur's reach around it. The bands are soft all over, so they
    // are drawn and blurred at a quarter of the device resolution and scaled up smoothly once.
    const double ratio = key.pixelRatio;
    const QSizeF logical(key.size.width() + 2 * kBandBlur, key.size.height() + 2 * kBandBlur);
    const QSize pixels(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));
    const double maskScale = ratio * kBandMaskResolution;
    const QSize maskPixels(std::max(1, int(std::ceil(logical.width() * maskScale))),
        std::max(1, int(std::ceil(logical.height() * maskScale))));
    QImage mask(maskPixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(maskScale, maskScale);
        painter.translate(kBandBlur, kBandBlur);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        const double bandHeight = std::max(key.lineHeight + 10, 32.0);
        for (size_t i = 0; i < key.widths.size(); ++i) {
            const QRectF band(-9, double(i) * key.lineHeight - 5, key.widths[i] + 34, bandHeight);
            painter.drawRoundedRect(band, 13, 13);
        }
    }
    // Three passes reaching the blur radius together.
    blurAlpha(mask, std::max(1, int(std::lround(kBandBlur * maskScale / 3))), 3);
    // Colour the blurred coverage RGB (3, 16, 24).
    QImage small(maskPixels, QImage::Format_ARGB32_Premultiplied);
    small.fill(Qt::transparent);
    {
        QPainter painter(&small);
        painter.drawImage(0, 0, mask);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(small.rect(), QColor(3, 16, 24));
    }
    m_bandLayer = small.scaled(pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    m_bandLayer.setDevicePixelRatio(ratio);
    return m_bandLayer;
}

void SubtitleGlassSurface::paint(QPainter& painter, QPointF origin, QSizeF size, const std::vector<double>& widths,
    double lineHeight, double opacity, double glint)
{
    const double w = size.width();
    const double h = size.height();
    if (!(w > 0) || !(h > 0))
        return;
    const double s = strength(opacity);
    const double layerStrength = std::min(s, 1.0);

    painter.save();
    const double baseOpacity = painter.opacity();
    painter.translate(origin);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, w, h), kCornerRadius, kCornerRadius);
    painter.setClipPath(outline, Qt::IntersectClip);

    painter.fillPath(outline, rgba(16, 32, 41, 0.14 * s));

    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage& bands = bandLayer(BandKey {size, widths, lineHeight, pixelRatio});
    painter.setOpacity(baseOpacity * std::min(kBandLayerOpacity * s, 1.0));
    painter.drawImage(QPointF(-kBandBlur, -kBandBlur), bands);
    painter.setOpacity(baseOpacity);

    painter.fillPath(outline, rgba(234, 248, 252, 0.01 * s));

    QPainterPath border;
    border.addRoundedRect(QRectF(0.3, 0.3, std::max(w - 0.6, 0.0), std::max(h - 0.6, 0.0)), 6.7, 6.7);
    painter.strokePath(border, strokePen(rgba(115, 129, 139, 0.27 * s), 0.5));

    painter.setOpacity(baseOpacity * layerStrength);
    QPainterPath topSheen(QPointF(2.2, 8));
    topSheen.cubicTo(QPointF(3.4, 2.6), QPointF(6.4, 0.5), QPointF(11, 0.5));
    topSheen.lineTo(QPointF(std::max(std::min(0.61 * w, w - 8), 12.0), 0.5));
    painter.strokePath(topSheen, strokePen(sheen(QPointF(2, 0), QPointF(std::max(0.61 * w, 12.0), 0)), 0.72, Qt::RoundCap));

    QPainterPath leftEdge(QPointF(0.8, 11));
    leftEdge.lineTo(QPointF(0.8, std::max(h - 11, 12.0)));
    leftEdge.quadTo(QPointF(1.2, h - 4), QPointF(6, h - 1.5));
    painter.strokePath(leftEdge, strokePen(rgba(139, 151, 159, 0.24), 0.45));

    QPainterPath bottomEdge(QPointF(0.37 * w, h - 0.7));
    bottomEdge.quadTo(QPointF(0.62 * w, h + 0.1), QPointF(0.79 * w, h - 1.7));
    painter.strokePath(bottomEdge, strokePen(rgba(126, 142, 153, 0.16), 0.45));

    if (glint > 0) {
        painter.setOpacity(baseOpacity * std::clamp(glint * kGlintLayerOpacity * layerStrength, 0.0, 1.0));
        QPainterPath glintPath(QPointF(5.8, 1.2));
        glintPath.quadTo(QPointF(0.8, 3), QPointF(0.8, 8));
        glintPath.lineTo(QPointF(0.8, std::min(23.0, h - 7)));
        glintPath.quadTo(QPointF(1.1, std::min(28.0, h - 3)), QPointF(4.2, std::min(30.0, h - 1)));
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, std::min(h, 30.0)));
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(0.25, rgba(221, 255, 237, 0.85));
        gradient.setColorAt(0.65, rgba(189, 235, 212, 0.4));
        gradient.setColorAt(1, Qt::transparent);
        painter.strokePath(glintPath, strokePen(gradient, 1.15, Qt::RoundCap));
    }
    painter.restore();
}

} // namespace sonvela
