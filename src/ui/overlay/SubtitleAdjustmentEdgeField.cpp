#include "ui/overlay/SubtitleAdjustmentEdgeField.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sonvela::SubtitleAdjustmentEdgeField {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQuarterArc = 6 * kPi; // a quarter circle of radius 12
constexpr int kSegments = 120;
constexpr int kSubdivisions = 4;

struct Lobe {
    double at;
    double drift;
    double phase;
    double width;
    std::array<double, 3> rgb;
};

constexpr std::array<Lobe, 5> kLobes {{
    {0.055, 0.13, 0.15, 0.085, {242, 153, 218}},
    {0.28, 0.11, 2.6, 0.095, {150, 151, 251}},
    {0.47, 0.10, 4.1, 0.09, {102, 213, 245}},
    {0.70, 0.15, 1.55, 0.115, {134, 131, 255}},
    {0.925, 0.09, 4.85, 0.075, {208, 158, 243}},
}};

double fractionalPart(double value)
{
    return value - std::floor(value);
}

double gaussian(double d, double width)
{
    const double z = d / width;
    return std::exp(-0.5 * z * z);
}

EdgePoint onArc(QPointF centre, double angle)
{
    const QPointF direction(std::cos(angle), std::sin(angle));
    return {centre + cornerRadius * direction, direction};
}

struct Pass {
    double blurRadius; // points; 0 for none
    double alphaFactor;
    double inwardOffset;
    double (*outwardOffset)(const Sample&);
};

const std::array<Pass, 3> kPasses {{
    {3.5, 0.67, 0.15, [](const Sample& s) { return s.halo; }},
    {1.1, 0.62, 0.15, [](const Sample& s) { return 0.55 + 2.3 * s.power; }},
    {0, 0.75, 0.45, [](const Sample& s) { return 0.45 * s.width; }},
}};

// The light is drawn from one table of samples and edge points per frame: the field at every quarter
// segment, and just before and after each segment's ends where neighbouring polygons overlap.
struct FrameTable {
    std::vector<Sample> grid; // at j / (4N), j = 0 … 4N
    std::vector<EdgePoint> gridPoints;
    std::vector<Sample> before; // at i / N − 0.1 / L
    std::vector<EdgePoint> beforePoints;
    std::vector<Sample> after; // at (i + 1) / N + 0.1 / L
    std::vector<EdgePoint> afterPoints;
};

FrameTable frameTable(QSizeF size, double time, double intensity)
{
    FrameTable table;
    const double overlap = 0.1 / edgeLength(size);
    const int gridCount = kSegments * kSubdivisions + 1;
    table.grid.reserve(gridCount);
    table.gridPoints.reserve(gridCount);
    for (int j = 0; j < gridCount; ++j) {
        const double position = double(j) / (kSegments * kSubdivisions);
        table.grid.push_back(sample(position, time, intensity));
        table.gridPoints.push_back(geometry(position, size));
    }
    table.before.reserve(kSegments);
    table.after.reserve(kSegments);
    for (int i = 0; i < kSegments; ++i) {
        const double start = double(i) / kSegments - overlap;
        const double end = double(i + 1) / kSegments + overlap;
        table.before.push_back(sample(start, time, intensity));
        table.beforePoints.push_back(geometry(start, size));
        table.after.push_back(sample(end, time, intensity));
        table.afterPoints.push_back(geometry(end, size));
    }
    return table;
}

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(std::clamp(alpha, 0.0, 1.0)));
    return color;
}

void drawPass(QPainter& painter, const Pass& pass, const FrameTable& table)
{
    QPolygonF polygon(2 * (kSubdivisions + 1));
    for (int i = 0; i < kSegments; ++i) {
        for (int k = 0; k <= kSubdivisions; ++k) {
            const Sample* s;
            const EdgePoint* p;
            if (k == 0) {
                s = &table.before[i];
                p = &table.beforePoints[i];
            } else if (k == kSubdivisions) {
                s = &table.after[i];
                p = &table.afterPoints[i];
            } else {
                s = &table.grid[i * kSubdivisions + k];
                p = &table.gridPoints[i * kSubdivisions + k];
            }
            polygon[k] = p->point + pass.outwardOffset(*s) * p->normal;
            polygon[2 * (kSubdivisions + 1) - 1 - k] = p->point - pass.inwardOffset * p->normal;
        }
        const Sample& sa = table.grid[i * kSubdivisions];
        const Sample& sb = table.grid[(i + 1) * kSubdivisions];
        QLinearGradient gradient(table.gridPoints[i * kSubdivisions].point, table.gridPoints[(i + 1) * kSubdivisions].point);
        gradient.setColorAt(0, withAlpha(sa.color, sa.alpha * pass.alphaFactor));
        gradient.setColorAt(1, withAlpha(sb.color, sb.alpha * pass.alphaFactor));
        painter.setBrush(gradient);
        painter.drawPolygon(polygon);
    }
}

// One box pass along a line of `count` premultiplied pixels `stride` apart, with a window of
// 2 × radius + 1; pixels beyond the ends count as transparent.
void boxLine(uint32_t* line, int count, int stride, int radius, std::vector<uint32_t>& scratch)
{
    scratch.resize(size_t(count));
    for (int x = 0; x < count; ++x)
        scratch[size_t(x)] = line[size_t(x) * size_t(stride)];
    const uint32_t window = uint32_t(2 * radius + 1);
    uint32_t sum[4] = {0, 0, 0, 0};
    auto add = [&](uint32_t pixel, int sign) {
        for (int c = 0; c < 4; ++c)
            sum[c] += uint32_t(sign) * ((pixel >> (8 * c)) & 0xFF);
    };
    for (int x = 0; x < std::min(radius, count); ++x)
        add(scratch[size_t(x)], 1);
    for (int x = 0; x < count; ++x) {
        if (x + radius < count)
            add(scratch[size_t(x + radius)], 1);
        uint32_t out = 0;
        for (int c = 0; c < 4; ++c)
            out |= ((sum[c] + window / 2) / window) << (8 * c);
        line[size_t(x) * size_t(stride)] = out;
        if (x - radius >= 0)
            add(scratch[size_t(x - radius)], -1);
    }
}

// Approximates a Gaussian blur of standard deviation `sigma` pixels with three box passes each way.
void blurPremultiplied(QImage& image, double sigma)
{
    const int radius = std::max(1, int(std::lround((std::sqrt(4 * sigma * sigma + 1) - 1) / 2)));
    const int width = image.width();
    const int height = image.height();
    const int stride = int(image.bytesPerLine() / 4);
    auto* pixels = reinterpret_cast<uint32_t*>(image.bits());
    std::vector<uint32_t> scratch;
    for (int pass = 0; pass < 3; ++pass) {
        for (int y = 0; y < height; ++y)
            boxLine(pixels + size_t(y) * size_t(stride), width, 1, radius, scratch);
        for (int x = 0; x < width; ++x)
            boxLine(pixels + x, height, stride, radius, scratch);
    }
}

// Draws a blurred pass into a layer of its own, at `scale` pixels per point, and lays it over the painter.
void drawBlurredPass(QPainter& painter, const Pass& pass, const FrameTable& table, QSizeF size, double scale)
{
    const double margin = 14.5 + 3 * pass.blurRadius + 2;
    const QRectF area(-margin, -margin, size.width() + 2 * margin, size.height() + 2 * margin);
    QImage layer(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setPen(Qt::NoPen);
        layerPainter.scale(scale, scale);
        layerPainter.translate(margin, margin);
        drawPass(layerPainter, pass, table);
    }
    blurPremultiplied(layer, pass.blurRadius * scale);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(area.topLeft(), QSizeF(layer.width() / scale, layer.height() / scale)), layer);
    painter.restore();
}

} // namespace

Sample sample(double position, double time, double intensity)
{
    const double u = fractionalPart(position);
    const double theta = 2 * kPi * (std::fmod(time, period) / period);
    double weight = 0.22;
    double red = 29.26;
    double green = 29.48;
    double blue = 46.42;
    for (const Lobe& lobe : kLobes) {
        const double centre = lobe.at + lobe.drift * std::sin(theta + lobe.phase)
            + 0.22 * lobe.drift * std::sin(2 * theta - lobe.phase);
        double d = u - centre;
        d -= std::round(d);
        const double k = gaussian(d - 1, lobe.width) + gaussian(d, lobe.width) + gaussian(d + 1, lobe.width);
        const double pulse = 0.74 + 0.26 * std::sin(1.83 * lobe.phase + theta);
        const double w = pulse * k;
        weight += w;
        red += w * lobe.rgb[0];
        green += w * lobe.rgb[1];
        blue += w * lobe.rgb[2];
    }
    Sample result;
    result.color = QColor::fromRgbF(float(red / weight / 255), float(green / weight / 255), float(blue / weight / 255), 1);
    const double x = 2 * kPi * u;
    const double m = 0.5 + 0.29 * std::sin(2 * x - theta + 0.4) + 0.16 * std::sin(3 * x + 2 * theta - 0.6);
    result.power = m * m * (3 - 2 * m);
    const double a = intensity >= 0.2 ? 0.34 + 0.66 * std::min(intensity, 1.0) : 0.472;
    result.alpha = a * (0.26 + 0.74 * result.power);
    result.width = 0.65 + 1.75 * result.power;
    result.halo = 1.5 + 13 * result.power;
    return result;
}

double edgeLength(QSizeF size)
{
    const double a = std::max(size.width() - 24, 0.0);
    const double b = std::max(size.height() - 24, 0.0);
    return 2 * a + 2 * b + 4 * kQuarterArc;
}

EdgePoint geometry(double position, QSizeF size)
{
    const double w = size.width();
    const double h = size.height();
    const double a = std::max(w - 24, 0.0);
    const double b = std::max(h - 24, 0.0);
    double s = edgeLength(size) * fractionalPart(position);
    if (s <= a)
        return {{12 + s, 0}, {0, -1}};
    s -= a;
    if (s <= kQuarterArc)
        return onArc({w - 12, 12}, -kPi / 2 + s / 12);
    s -= kQuarterArc;
    if (s <= b)
        return {{w, 12 + s}, {1, 0}};
    s -= b;
    if (s <= kQuarterArc)
        return onArc({w - 12, h - 12}, s / 12);
    s -= kQuarterArc;
    if (s <= a)
        return {{w - 12 - s, h}, {0, 1}};
    s -= a;
    if (s <= kQuarterArc)
        return onArc({12, h - 12}, kPi / 2 + s / 12);
    s -= kQuarterArc;
    if (s <= b)
        return {{0, h - 12 - s}, {-1, 0}};
    s -= b;
    return onArc({12, 12}, kPi + s / 12);
}

void draw(QPainter& painter, QSizeF size, double time, double intensity)
{
    if (size.width() < minimumLitSide || size.height() < minimumLitSide)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    QPainterPath frame;
    frame.addRoundedRect(QRectF(QPointF(0, 0), size), 12, 12);
    painter.strokePath(frame, QPen(QColor(49, 50, 72, int(std::lround(0.24 * 255))), 2.7));

    const FrameTable table = frameTable(size, time, intensity);
    const double deviceScale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // The wide halo is soft enough to be rendered at one pixel per point on any screen.
    drawBlurredPass(painter, kPasses[0], table, size, 1.0);
    drawBlurredPass(painter, kPasses[1], table, size, deviceScale);
    painter.setPen(Qt::NoPen);
    drawPass(painter, kPasses[2], table);

    QPainterPath rim;
    rim.addRoundedRect(QRectF(0.65, 0.65, size.width() - 1.3, size.height() - 1.3), 11.35, 11.35);
    painter.strokePath(rim, QPen(QColor(255, 255, 255, int(std::lround(0.4 * 255))), 0.65));
    painter.restore();
}

} // namespace sonvela::SubtitleAdjustmentEdgeField
