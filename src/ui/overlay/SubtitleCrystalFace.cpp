/*
 * Paints the crystal status face. Everything but the arcs is drawn once into a tile image per
 * scale and device pixel ratio, and that image is drawn each frame. The shadow inside the tile
 * comes from its own image, cached per scale. The arcs are stroked on every call from the sample's
 * colour, width, phase and lengths. Both caches are function-local maps keyed by exact double
 * values and never emptied; the paths and sheen stops are built once on first use.
 */
#include "ui/overlay/SubtitleCrystalFace.h"

#include "ui/overlay/AlphaBlur.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPaintDevice>

#include <cmath>
#include <map>
#include <utility>

namespace sonvela {

namespace {

// The design space is 120 units square with the ring centred at (60, 60).
constexpr double kUnitsPerSide = 120;
constexpr QPointF kCentre(60, 60);
constexpr double kRadius = 27.2;
// The second arc starts this many degrees after the first arc's phase.
constexpr double kSecondArcOffset = 183.2622359425795;
constexpr double kWholeCircleSlack = 0.05;
constexpr double kShadowBlur = 2.2;
// Room around the shadow's ellipse for its blur, design units.
constexpr double kShadowMargin = 8;
// A flat ellipse just below the tile body's bottom edge, in design units.
const QRectF kShadowEllipse(31, 110.3, 58, 3);
// Room around the 120-unit square in the tile's picture: the shadow's blur reaches below it.
constexpr double kTileMargin = 10;
const QRectF kBody(7.5, 7, 105, 105);
constexpr double kBodyRadius = 32.8;

// Builds a colour from 8-bit channels and an opacity fraction.
QColor rgba(int red, int green, int blue, double opacity)
{
    QColor colour(red, green, blue);
    colour.setAlphaF(float(opacity));
    return colour;
}

// The shadow: the ellipse filled and blurred by 2.2 units, made once per device scale (pixels per design
// unit) and kept.
const QImage& shadowImage(double pixelsPerUnit)
{
    // Every distinct pixelsPerUnit adds an entry that is kept for the rest of the program.
    static std::map<double, QImage> cache;
    auto found = cache.find(pixelsPerUnit);
    if (found != cache.end())
        return found->second;
    const QRectF area = kShadowEllipse.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin);
    // The area is 58 + 16 by 3 + 16 units; at 2 pixels per unit that gives a 148 × 38 image.
    QImage alpha(int(std::ceil(area.width() * pixelsPerUnit)), int(std::ceil(area.height() * pixelsPerUnit)),
        QImage::Format_Alpha8);
    alpha.fill(0);
    {
        QPainter painter(&alpha);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixelsPerUnit, pixelsPerUnit);
        painter.translate(-area.topLeft());
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 255));
        painter.drawEllipse(kShadowEllipse);
    }
    // Three box passes of r each way approximate a Gaussian of standard deviation about r.
    blurAlpha(alpha, std::max(1, int(std::lround(kShadowBlur * pixelsPerUnit))), 3);
    // The whole image takes the shadow colour, then DestinationIn keeps it only as far as the
    // blurred mask's alpha reaches.
    QImage shadow(alpha.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.fill(rgba(23, 35, 43, 0.15));
    {
        QPainter painter(&shadow);
        painter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        painter.drawImage(0, 0, alpha);
    }
    // std::map never moves its elements on later inserts, so the returned reference stays valid.
    return cache.emplace(pixelsPerUnit, std::move(shadow)).first->second;
}

QPainterPath arcPath(double startDegrees, double length)
{
    const QRectF circle(kCentre.x() - kRadius, kCentre.y() - kRadius, 2 * kRadius, 2 * kRadius);
    QPainterPath path;
    // Lengths within 0.05 of the full circumference are drawn as a closed ellipse instead of an
    // arc.
    if (length > SubtitleRingMotion::circumference - kWholeCircleSlack) {
        path.addEllipse(circle);
        return path;
    }
    // Angles grow from +x towards +y, clockwise on screen; Qt's grow counter-clockwise.
    const double sweep = length / SubtitleRingMotion::circumference * 360;
    // Negating both the start and the sweep maps the clockwise-on-screen angles onto Qt's: a
    // quarter of the circumference sweeps 90° clockwise from the start.
    path.arcMoveTo(circle, -startDegrees);
    path.arcTo(circle, -startDegrees, -sweep);
    return path;
}

const QPainterPath& staticPath(int which)
{
    // Index 0 is the body, 1 the sheen, 2 the left highlight and 3 the bottom highlight; callers
    // pass only these four.
    static const QPainterPath paths[] = {
        [] {
            QPainterPath body;
            body.addRoundedRect(kBody, kBodyRadius, kBodyRadius);
            return body;
        }(),
        [] {
            QPainterPath sheenPath(QPointF(16.8, 28));
            sheenPath.cubicTo(QPointF(21.5, 14.7), QPointF(32, 7.5), QPointF(48, 7.4));
            sheenPath.lineTo(76, 7.4);
            return sheenPath;
        }(),
        [] {
            QPainterPath left(QPointF(10.2, 43));
            left.lineTo(10.2, 74);
            left.cubicTo(QPointF(10.2, 89), QPointF(17, 101), QPointF(31, 106));
            return left;
        }(),
        [] {
            QPainterPath bottom(QPointF(43, 109.4));
            bottom.cubicTo(QPointF(59, 112), QPointF(78, 109.7), QPointF(87, 104.5));
            return bottom;
        }(),
    };
    return paths[which];
}

void drawTile(QPainter& painter, double pixelsPerUnit)
{
    // Shadow, from its blurred picture.
    const QImage& shadow = shadowImage(pixelsPerUnit);
    const QRectF shadowArea = kShadowEllipse.adjusted(-kShadowMargin, -kShadowMargin, kShadowMargin, kShadowMargin);
    // The image's pixel size divided by the scale gives its size in units, so it covers the area
    // it was rendered from, slightly larger where the pixel count was rounded up.
    painter.drawImage(QRectF(shadowArea.topLeft(), QSizeF(shadow.width() / pixelsPerUnit, shadow.height() / pixelsPerUnit)),
        shadow);

    // Body and rim.
    const QPainterPath& body = staticPath(0);
    painter.fillPath(body, rgba(234, 248, 252, 0.01));
    painter.strokePath(body, QPen(rgba(115, 129, 139, 0.27), 1.12));

    // Sheen, left and bottom highlights.
    QLinearGradient sheenGradient(QPointF(16.8, 7.4), QPointF(76, 7.4));
    // The gradient runs along the sheen's straight top segment, from x 16.8 to 76.
    sheenGradient.setStops(SubtitleCrystalFace::sheen());
    QPen sheenPen(QBrush(sheenGradient), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    sheenPen.setMiterLimit(10);
    painter.strokePath(staticPath(1), sheenPen);
    painter.strokePath(staticPath(2), QPen(rgba(139, 151, 159, 0.32), 1));
    painter.strokePath(staticPath(3), QPen(rgba(126, 142, 153, 0.13), 0.6));

    // Ring track.
    painter.setBrush(Qt::NoBrush);
    // The track is the whole circle at the arcs' radius, stroked 8.6 units wide.
    painter.setPen(QPen(rgba(9, 34, 43, 0.15), 8.6));
    painter.drawEllipse(kCentre, kRadius, kRadius);
}

// The tile without the arcs, with a margin for the shadow, drawn once per device scale (pixels per
// design unit) and device pixel ratio, and kept.
const QImage& tileImage(double pixelsPerUnit, double ratio)
{
    // The ratio is part of the key because the image is tagged with it; the same pixel scale at
    // another ratio needs another tagged image.
    static std::map<std::pair<double, double>, QImage> cache;
    const std::pair<double, double> key(pixelsPerUnit, ratio);
    auto found = cache.find(key);
    if (found != cache.end())
        return found->second;
    // 120 units plus a 10-unit margin on each side is 140 units; at 2.4 pixels per unit that is
    // 336 pixels square.
    const int pixels = int(std::ceil((kUnitsPerSide + 2 * kTileMargin) * pixelsPerUnit));
    QImage tile(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    tile.fill(Qt::transparent);
    {
        QPainter painter(&tile);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixelsPerUnit, pixelsPerUnit);
        // The margin moves the design origin inwards so the shadow's blur below the 120-unit
        // square stays inside the image.
        painter.translate(kTileMargin, kTileMargin);
        drawTile(painter, pixelsPerUnit);
    }
    // Tagging the image with the ratio makes a painter size it as its pixels divided by the ratio.
    tile.setDevicePixelRatio(ratio);
    return cache.emplace(key, std::move(tile)).first->second;
}

} // namespace

namespace SubtitleCrystalFace {

const QGradientStops& sheen()
{
    static const QGradientStops stops = [] {
        return QGradientStops {{0.0, rgba(247, 253, 255, 0.04)}, {0.24, rgba(247, 253, 255, 0.52)},
            {0.65, rgba(247, 253, 255, 0.7)}, {1.0, rgba(247, 253, 255, 0.07)}};
    }();
    return stops;
}

void paint(QPainter& painter, const SubtitleRingSample& sample, double magnification, QPointF origin)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(origin);
    // One unit becomes magnification × 24 / 120 points: at magnification 2 the scale is 0.4.
    const double scale = magnification * side / kUnitsPerSide;
    painter.scale(scale, scale);

    // Shadow, tile, highlights and track do not change from frame to frame: one picture per device scale.
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage& tile = tileImage(scale * ratio, ratio);
    const QTransform world = painter.worldTransform();
    // With only translation and scaling, the tile's corner at (−10, −10) is mapped to device
    // coordinates and the image is drawn there with the transform reset; rotation or shear instead
    // draws it into the 140-unit square.
    if (world.type() <= QTransform::TxScale) {
        // Straight onto the device's pixels, without resampling.
        painter.save();
        painter.resetTransform();
        painter.drawImage(world.map(QPointF(-kTileMargin, -kTileMargin)), tile);
        painter.restore();
    } else {
        painter.drawImage(QRectF(-kTileMargin, -kTileMargin, kUnitsPerSide + 2 * kTileMargin, kUnitsPerSide + 2 * kTileMargin), tile);
    }

    // The arcs, shaded in the sample's colour.
    const int red = int(std::lround(sample.rgb[0] * 255));
    const int green = int(std::lround(sample.rgb[1] * 255));
    const int blue = int(std::lround(sample.rgb[2] * 255));
    // The shading runs diagonally across the design square, with opacities from 0.76 to 0.94 along
    // it.
    QLinearGradient shading(QPointF(18, 9.6), QPointF(105.6, 120));
    shading.setStops({{0.0, rgba(red, green, blue, 0.78)}, {0.41, rgba(red, green, blue, 0.94)},
        {0.57, rgba(red, green, blue, 0.88)}, {1.0, rgba(red, green, blue, 0.76)}});
    QPen arcPen(QBrush(shading), sample.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    arcPen.setMiterLimit(10);
    // A zero or negative length draws no first arc.
    if (sample.length > 0)
        painter.strokePath(arcPath(sample.phase, sample.length), arcPen);
    if (sample.secondary > 0 && sample.secondaryOpacity > 0) {
        // This opacity multiplies any the caller set and lasts only until the restore below.
        painter.setOpacity(painter.opacity() * sample.secondaryOpacity);
        painter.strokePath(arcPath(sample.phase + kSecondArcOffset, sample.secondary), arcPen);
    }
    painter.restore();
}

} // namespace SubtitleCrystalFace

} // namespace sonvela
