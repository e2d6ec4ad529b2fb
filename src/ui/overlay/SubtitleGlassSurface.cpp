/*
 * Paints the subtitle glass bubble from two cached pictures in device pixels. paint works out the
 * device pixel ratio and the part of a device pixel that lies under the bubble's origin. It builds
 * a plate key and a stroke key from its arguments, and redraws a picture only when its key changed
 * or the picture is null. Both pictures are then drawn at the origin moved back by that fraction,
 * so their pixels land on whole device pixels. renderPlate lays a dark tint, the blurred bands
 * behind the rows and a faint light wash; renderStrokes lays the border, sheen, edge strokes and,
 * when glint is positive, the glint. Both start from blankPicture and beginInBubble.
 */
#include "ui/overlay/SubtitleGlassSurface.h"

#include "ui/overlay/AlphaBlur.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr double kCornerRadius = SubtitleGlassSurface::cornerRadius;
constexpr double kBandBlur = 11; // reach of the band blur on each side, points
constexpr double kBandLayerOpacity = 0.66;
constexpr double kBandMaskResolution = 0.25; // of the device resolution
constexpr double kGlintLayerOpacity = 0.58;

// Channels are 0–255 and alpha is clamped to 0–1, so alphas scaled by strength (up to 1.4) still
// give a valid colour.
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

// Worked values: opacity 0.72 gives 1, 0.36 gives 0.5, 1.0 gives about 1.39, anything from about
// 1.008 up gives the cap 1.4, and a negative opacity gives 0.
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

// Example: a 100×40 point bubble at ratio 2 gives a 201×81 pixel picture; with the device pixel
// ratio set, painters on it work in points.
QImage SubtitleGlassSurface::blankPicture(QSizeF size, double pixelRatio, QColor fill)
{
    // One device pixel more each way than the bubble: room for the origin's part of a pixel.
    QImage picture(int(std::ceil(size.width() * pixelRatio)) + 1, int(std::ceil(size.height() * pixelRatio)) + 1,
        QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(pixelRatio);
    picture.fill(fill);
    return picture;
}

void SubtitleGlassSurface::beginInBubble(QPainter& painter, QSizeF size, QPointF pixelOffset, double pixelRatio)
{
    // The offset is in device pixels, so dividing by the ratio gives points; the bubble starts
    // that fraction inside the picture, and paint cancels it by drawing the picture that much up
    // and to the left.
    painter.translate(pixelOffset / pixelRatio);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, size.width(), size.height()), kCornerRadius, kCornerRadius);
    painter.setClipPath(outline, Qt::IntersectClip);
}

void SubtitleGlassSurface::renderPlate(const PlateKey& key)
{
    const QSizeF size = key.bands.size;
    const double ratio = key.bands.pixelRatio;
    const double s = strength(key.opacity);
    // The backdrop fill happens before any clip, so it covers the whole rectangle including the
    // corners outside the rounded outline.
    m_plate = blankPicture(size, ratio, key.backdrop.value_or(QColor(Qt::transparent)));
    QPainter painter(&m_plate);
    beginInBubble(painter, size, key.pixelOffset, ratio);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, size.width(), size.height()), kCornerRadius, kCornerRadius);

    painter.fillPath(outline, rgba(16, 32, 41, 0.14 * s));

    // The bands are soft all over, so they are drawn and blurred at a quarter of the device resolution and
    // scaled up smoothly as they are drawn.
    const BandKey& bandKey = key.bands;
    // The mask reaches kBandBlur beyond each side so the blur can spread without being cut off;
    // the translate below moves the bubble's origin into that margin.
    const QSizeF logical(size.width() + 2 * kBandBlur, size.height() + 2 * kBandBlur);
    const double maskScale = ratio * kBandMaskResolution;
    // Example: a 300×60 bubble at ratio 2 gives 322×82 logical points, a mask scale of 0.5 and a
    // 161×41 pixel mask; the max with 1 keeps the image non-empty.
    const QSize maskPixels(std::max(1, int(std::ceil(logical.width() * maskScale))),
        std::max(1, int(std::ceil(logical.height() * maskScale))));
    QImage mask(maskPixels, QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        maskPainter.scale(maskScale, maskScale);
        maskPainter.translate(kBandBlur, kBandBlur);
        maskPainter.setPen(Qt::NoPen);
        maskPainter.setBrush(Qt::black);
        // Each band is at least 32 points tall; it starts 5 points above its row, 9 points left of
        // the text and runs 25 points past the row's width.
        const double bandHeight = std::max(bandKey.lineHeight + 10, 32.0);
        for (size_t i = 0; i < bandKey.widths.size(); ++i) {
            const QRectF band(-9, double(i) * bandKey.lineHeight - 5, bandKey.widths[i] + 34, bandHeight);
            maskPainter.drawRoundedRect(band, 13, 13);
        }
    }
    // Three passes reaching the blur radius together.
    blurAlpha(mask, std::max(1, int(std::lround(kBandBlur * maskScale / 3))), 3);
    // Colour the blurred coverage RGB (3, 16, 24).
    QImage bands(maskPixels, QImage::Format_ARGB32_Premultiplied);
    bands.fill(Qt::transparent);
    {
        QPainter bandPainter(&bands);
        bandPainter.drawImage(0, 0, mask);
        // SourceIn keeps the fill only where the mask has coverage, so the result carries the
        // blurred alpha in one colour.
        bandPainter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        bandPainter.fillRect(bands.rect(), QColor(3, 16, 24));
    }
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(std::min(kBandLayerOpacity * s, 1.0));
    // The target size is the mask's whole pixel count divided back by the mask scale, so the
    // rounding up in the mask is not stretched away; the corner at -kBandBlur undoes the mask's
    // margin.
    painter.drawImage(QRectF(QPointF(-kBandBlur, -kBandBlur),
                          QSizeF(double(maskPixels.width()) / maskScale, double(maskPixels.height()) / maskScale)),
        bands);
    painter.restore();

    painter.fillPath(outline, rgba(234, 248, 252, 0.01 * s));
}

void SubtitleGlassSurface::renderStrokes(const StrokeKey& key)
{
    const double w = key.size.width();
    const double h = key.size.height();
    const double s = strength(key.opacity);
    // The highlight strokes use strength capped at 1 as a layer opacity, while the border and the
    // washes scale their own alphas by the uncapped value.
    const double layerStrength = std::min(s, 1.0);
    const double glint = key.glint;
    m_strokes = blankPicture(key.size, key.pixelRatio);
    QPainter painter(&m_strokes);
    beginInBubble(painter, key.size, key.pixelOffset, key.pixelRatio);

    QPainterPath border;
    // Inset by 0.3 with radius 6.7, the half-point border follows the 7-point clipped outline just
    // inside it.
    border.addRoundedRect(QRectF(0.3, 0.3, std::max(w - 0.6, 0.0), std::max(h - 0.6, 0.0)), 6.7, 6.7);
    painter.strokePath(border, strokePen(rgba(115, 129, 139, 0.27 * s), 0.5));

    painter.setOpacity(layerStrength);
    QPainterPath topSheen(QPointF(2.2, 8));
    topSheen.cubicTo(QPointF(3.4, 2.6), QPointF(6.4, 0.5), QPointF(11, 0.5));
    // The sheen ends at 61 % of the width, at least 8 points before the right edge and never left
    // of x = 12. At w = 200 it ends at 122; at w = 15 the value min(9.15, 7) is raised to 12.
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
        painter.setOpacity(std::clamp(glint * kGlintLayerOpacity * layerStrength, 0.0, 1.0));
        QPainterPath glintPath(QPointF(5.8, 1.2));
        glintPath.quadTo(QPointF(0.8, 3), QPointF(0.8, 8));
        // For short bubbles the glint's end points follow the height. At h = 20 the straight part
        // ends at 13 and the curve ends at 19.
        glintPath.lineTo(QPointF(0.8, std::min(23.0, h - 7)));
        glintPath.quadTo(QPointF(1.1, std::min(28.0, h - 3)), QPointF(4.2, std::min(30.0, h - 1)));
        // The gradient spans the top 30 points, or the whole height when the bubble is shorter.
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, std::min(h, 30.0)));
        gradient.setColorAt(0, Qt::transparent);
        gradient.setColorAt(0.25, rgba(221, 255, 237, 0.85));
        gradient.setColorAt(0.65, rgba(189, 235, 212, 0.4));
        gradient.setColorAt(1, Qt::transparent);
        painter.strokePath(glintPath, strokePen(gradient, 1.15, Qt::RoundCap));
    }
}

void SubtitleGlassSurface::paint(QPainter& painter, QPointF origin, QSizeF size, const std::vector<double>& widths,
    double lineHeight, double opacity, double glint, std::optional<QColor> backdrop)
{
    const double w = size.width();
    const double h = size.height();
    // Written as negated comparisons so a NaN width or height is rejected as well as zero or a
    // negative one.
    if (!(w > 0) || !(h > 0))
        return;
    const double pixelRatio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The pictures are drawn at whole device pixels; the origin's part of a pixel is drawn into them.
    const QPointF device = painter.transform().map(origin) * pixelRatio;
    const QPointF whole(std::floor(device.x()), std::floor(device.y()));
    const QPointF offset = device - whole;
    const PlateKey plateKey {BandKey {size, widths, lineHeight, pixelRatio}, opacity, offset, backdrop};
    // The null check covers the first paint, when a default key could equal the new one.
    if (!(plateKey == m_plateKey) || m_plate.isNull()) {
        m_plateKey = plateKey;
        renderPlate(m_plateKey);
    }
    // The stroke key leaves out row widths and line height, so new text at an unchanged size
    // redraws only the plate.
    const StrokeKey strokeKey {size, pixelRatio, opacity, glint, offset};
    if (!(strokeKey == m_strokeKey) || m_strokes.isNull()) {
        m_strokeKey = strokeKey;
        renderStrokes(m_strokeKey);
    }
    const QPointF at = origin - offset / pixelRatio;
    painter.drawImage(at, m_plate);
    painter.drawImage(at, m_strokes);
}

} // namespace sonvela
