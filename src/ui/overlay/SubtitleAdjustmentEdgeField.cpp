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

const Sample& sampleAt(const FrameTable& table, int i, int k)
{
    if (k == 0)
        return table.before[size_t(i)];
    if (k == kSubdivisions)
        return table.after[size_t(i)];
    return table.grid[size_t(i * kSubdivisions + k)];
}

const EdgePoint& pointAt(const FrameTable& table, int i, int k)
{
    if (k == 0)
        return table.beforePoints[size_t(i)];
    if (k == kSubdivisions)
        return table.afterPoints[size_t(i)];
    return table.gridPoints[size_t(i * kSubdivisions + k)];
}

// The polygon of segment i: the five outer points in order, then the five inner points in reverse.
void segmentPolygon(QPolygonF& polygon, const Pass& pass, const FrameTable& table, int i)
{
    for (int k = 0; k <= kSubdivisions; ++k) {
        const Sample& s = sampleAt(table, i, k);
        const EdgePoint& p = pointAt(table, i, k);
        polygon[k] = p.point + pass.outwardOffset(s) * p.normal;
        polygon[2 * (kSubdivisions + 1) - 1 - k] = p.point - pass.inwardOffset * p.normal;
    }
}

QColor mixed(const Sample& a, const Sample& b, double t, double alphaFactor)
{
    const auto channel = [t](double x, double y) { return float(x + (y - x) * t); };
    return QColor::fromRgbF(channel(a.color.redF(), b.color.redF()), channel(a.color.greenF(), b.color.greenF()),
        channel(a.color.blueF(), b.color.blueF()),
        float(std::clamp(channel(a.alpha, b.alpha) * alphaFactor, 0.0, 1.0)));
}

// Each segment's polygon filled with the two-stop gradient from its start sample to its end sample.
void drawPass(QPainter& painter, const Pass& pass, const FrameTable& table)
{
    QPolygonF polygon(2 * (kSubdivisions + 1));
    for (int i = 0; i < kSegments; ++i) {
        segmentPolygon(polygon, pass, table, i);
        const Sample& sa = table.grid[size_t(i * kSubdivisions)];
        const Sample& sb = table.grid[size_t((i + 1) * kSubdivisions)];
        QLinearGradient gradient(table.gridPoints[size_t(i * kSubdivisions)].point, table.gridPoints[size_t((i + 1) * kSubdivisions)].point);
        gradient.setColorAt(0, mixed(sa, sb, 0, pass.alphaFactor));
        gradient.setColorAt(1, mixed(sa, sb, 1, pass.alphaFactor));
        painter.setBrush(gradient);
        painter.drawPolygon(polygon);
    }
}

// The same light for a pass that is blurred afterwards: each quarter of a segment's polygon is filled
// with the gradient's colour at the quarter's middle. Under the blur this cannot be told from the
// gradient, and solid fills cost a fraction of gradient ones.
void drawSteppedPass(QPainter& painter, const Pass& pass, const FrameTable& table)
{
    QPolygonF quad(4);
    for (int i = 0; i < kSegments; ++i) {
        const Sample& sa = table.grid[size_t(i * kSubdivisions)];
        const Sample& sb = table.grid[size_t((i + 1) * kSubdivisions)];
        for (int k = 0; k < kSubdivisions; ++k) {
            const EdgePoint& p0 = pointAt(table, i, k);
            const EdgePoint& p1 = pointAt(table, i, k + 1);
            quad[0] = p0.point + pass.outwardOffset(sampleAt(table, i, k)) * p0.normal;
            quad[1] = p1.point + pass.outwardOffset(sampleAt(table, i, k + 1)) * p1.normal;
            quad[2] = p1.point - pass.inwardOffset * p1.normal;
            quad[3] = p0.point - pass.inwardOffset * p0.normal;
            painter.setBrush(mixed(sa, sb, (k + 0.5) / kSubdivisions, pass.alphaFactor));
            painter.drawPolygon(quad);
        }
    }
}

constexpr int kBoxPasses = 2;

// The box radius whose passes together have about the standard deviation `sigma` (pixels): n boxes of
// width w have the variance n (w² − 1) / 12.
int boxRadius(double sigma)
{
    const double width = std::sqrt(12 * sigma * sigma / kBoxPasses + 1);
    return std::max(1, int(std::lround((width - 1) / 2)));
}

// A premultiplied ARGB image seen as rows of bytes, for the box passes.
struct Pixels {
    uint8_t* bits;
    qsizetype stride;
    uint8_t* row(int y) const { return bits + qsizetype(y) * stride; }
};

// Multiplier and shift that divide a window sum by the window's size.
uint32_t windowMultiplier(int radius)
{
    return uint32_t((65536 + radius) / (2 * radius + 1));
}

// One horizontal box pass over rows [y0, y1) restricted to columns [x0, x1); columns outside count as
// transparent.
void boxRows(const Pixels& src, const Pixels& dst, int x0, int x1, int y0, int y1, int radius)
{
    if (x1 <= x0)
        return;
    const uint32_t multiplier = windowMultiplier(radius);
    for (int y = y0; y < y1; ++y) {
        const uint8_t* in = src.row(y);
        uint8_t* out = dst.row(y);
        uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        const auto add = [&](int x) {
            const uint8_t* p = in + 4 * x;
            s0 += p[0];
            s1 += p[1];
            s2 += p[2];
            s3 += p[3];
        };
        const auto remove = [&](int x) {
            const uint8_t* p = in + 4 * x;
            s0 -= p[0];
            s1 -= p[1];
            s2 -= p[2];
            s3 -= p[3];
        };
        const auto store = [&](int x) {
            uint8_t* p = out + 4 * x;
            p[0] = uint8_t((s0 * multiplier + 32768) >> 16);
            p[1] = uint8_t((s1 * multiplier + 32768) >> 16);
            p[2] = uint8_t((s2 * multiplier + 32768) >> 16);
            p[3] = uint8_t((s3 * multiplier + 32768) >> 16);
        };
        for (int x = x0; x < std::min(x0 + radius, x1); ++x)
            add(x);
        // Head (nothing leaves the window yet), middle (one pixel in, one out), tail (nothing enters).
        const int headEnd = std::min(x0 + radius + 1, x1);
        const int middleEnd = std::max(headEnd, x1 - radius);
        int x = x0;
        for (; x < headEnd; ++x) {
            if (x + radius < x1)
                add(x + radius);
            store(x);
        }
        for (; x < middleEnd; ++x) {
            add(x + radius);
            remove(x - radius - 1);
            store(x);
        }
        for (; x < x1; ++x) {
            if (x - radius - 1 >= x0)
                remove(x - radius - 1);
            store(x);
        }
    }
}

// One vertical box pass over columns [x0, x1) restricted to rows [y0, y1); rows outside count as
// transparent. Works row by row with one running sum per byte.
void boxColumns(const Pixels& src, const Pixels& dst, int x0, int x1, int y0, int y1, int radius, std::vector<uint32_t>& sums)
{
    const int bytes = 4 * (x1 - x0);
    if (bytes <= 0)
        return;
    const uint32_t multiplier = windowMultiplier(radius);
    sums.assign(size_t(bytes), 0);
    uint32_t* sum = sums.data();
    for (int y = y0; y < std::min(y0 + radius, y1); ++y) {
        const uint8_t* in = src.row(y) + 4 * x0;
        for (int i = 0; i < bytes; ++i)
            sum[i] += in[i];
    }
    for (int y = y0; y < y1; ++y) {
        if (y + radius < y1) {
            const uint8_t* in = src.row(y + radius) + 4 * x0;
            for (int i = 0; i < bytes; ++i)
                sum[i] += in[i];
        }
        uint8_t* out = dst.row(y) + 4 * x0;
        for (int i = 0; i < bytes; ++i)
            out[i] = uint8_t((sum[i] * multiplier + 32768) >> 16);
        if (y - radius >= y0) {
            const uint8_t* in = src.row(y - radius) + 4 * x0;
            for (int i = 0; i < bytes; ++i)
                sum[i] -= in[i];
        }
    }
}

// Approximates a Gaussian blur of standard deviation `sigma` pixels with two box passes each way,
// skipping `interior` (pixel rectangle), where the picture is and stays transparent; `spare` must be
// transparent there too. Returns the blurred image (one of the two buffers).
QImage& blurPremultiplied(QImage& image, QImage& spare, double sigma, QRect interior)
{
    const int radius = boxRadius(sigma);
    const int w = image.width();
    const int h = image.height();
    if (interior.isEmpty())
        interior = QRect(w / 2, h / 2, 0, 0);
    const int left = interior.left();
    const int right = left + interior.width();
    const int top = interior.top();
    const int bottom = top + interior.height();
    QImage* from = &image;
    QImage* to = &spare;
    std::vector<uint32_t> sums;
    for (int pass = 0; pass < kBoxPasses; ++pass) {
        Pixels src {from->bits(), from->bytesPerLine()};
        Pixels dst {to->bits(), to->bytesPerLine()};
        boxRows(src, dst, 0, w, 0, top, radius);
        boxRows(src, dst, 0, w, bottom, h, radius);
        boxRows(src, dst, 0, left, top, bottom, radius);
        boxRows(src, dst, right, w, top, bottom, radius);
        std::swap(from, to);
        src = {from->bits(), from->bytesPerLine()};
        dst = {to->bits(), to->bytesPerLine()};
        boxColumns(src, dst, 0, left, 0, h, radius, sums);
        boxColumns(src, dst, right, w, 0, h, radius, sums);
        boxColumns(src, dst, left, right, 0, top, radius, sums);
        boxColumns(src, dst, left, right, bottom, h, radius, sums);
        std::swap(from, to);
    }
    return *from;
}

// Draws a blurred pass into a layer of its own at `scale` pixels per point, and lays it over the
// painter. The light keeps to a band round the edge: the inside of the rectangle, beyond the corner
// arcs and the blur's reach, is neither blurred nor laid over.
// The layers of the two blurred passes, kept between frames: a fresh large image every frame costs
// more in page faults than the drawing itself.
struct LayerBuffers {
    QImage layer;
    QImage spare;
};

LayerBuffers& layerBuffers(int passIndex, QSize pixels)
{
    thread_local std::array<LayerBuffers, 2> buffers;
    LayerBuffers& kept = buffers[size_t(passIndex)];
    if (kept.layer.size() != pixels) {
        kept.layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        kept.spare = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        // The blur never writes the interior of the spare buffer: it stays clear.
        kept.spare.fill(Qt::transparent);
    }
    return kept;
}

void drawBlurredPass(QPainter& painter, int passIndex, double reachOutward, const FrameTable& table, QSizeF size, double scale)
{
    const Pass& pass = kPasses[size_t(passIndex)];
    const int radius = boxRadius(pass.blurRadius * scale);
    const double spread = double(kBoxPasses * radius) / scale + 1;
    const double margin = std::ceil(reachOutward + spread + 1);
    const QRectF area(-margin, -margin, size.width() + 2 * margin, size.height() + 2 * margin);
    const QSize pixels(int(std::ceil(area.width() * scale)), int(std::ceil(area.height() * scale)));
    LayerBuffers& buffers = layerBuffers(passIndex, pixels);
    QImage& layer = buffers.layer;
    layer.fill(Qt::transparent);
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHint(QPainter::Antialiasing);
        layerPainter.setPen(Qt::NoPen);
        layerPainter.scale(scale, scale);
        layerPainter.translate(margin, margin);
        drawSteppedPass(layerPainter, pass, table);
    }
    const double inset = cornerRadius + pass.inwardOffset + spread + 1;
    const QRectF interiorPoints = QRectF(QPointF(0, 0), size).adjusted(inset, inset, -inset, -inset);
    QRect interior;
    if (interiorPoints.width() > 0 && interiorPoints.height() > 0) {
        const QPointF topLeft = (interiorPoints.topLeft() + QPointF(margin, margin)) * scale;
        const QPointF bottomRight = (interiorPoints.bottomRight() + QPointF(margin, margin)) * scale;
        interior = QRect(QPoint(int(std::ceil(topLeft.x())), int(std::ceil(topLeft.y()))),
            QPoint(int(std::floor(bottomRight.x())) - 1, int(std::floor(bottomRight.y())) - 1));
    }
    const QImage& blurred = blurPremultiplied(layer, buffers.spare, pass.blurRadius * scale, interior);

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, scale != painter.device()->devicePixelRatioF());
    auto lay = [&](QRect source) {
        if (source.isEmpty())
            return;
        const QRectF target(area.topLeft() + QPointF(source.topLeft()) / scale, QSizeF(source.size()) / scale);
        painter.drawImage(target, blurred, source);
    };
    if (interior.isEmpty()) {
        lay(blurred.rect());
    } else {
        lay(QRect(0, 0, pixels.width(), interior.top()));
        lay(QRect(0, interior.bottom() + 1, pixels.width(), pixels.height() - interior.bottom() - 1));
        lay(QRect(0, interior.top(), interior.left(), interior.height()));
        lay(QRect(interior.right() + 1, interior.top(), pixels.width() - interior.right() - 1, interior.height()));
    }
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
    // The blurred passes are soft enough to be rendered at a lower resolution than the screen's.
    drawBlurredPass(painter, 0, 14.5, table, size, 0.5);
    drawBlurredPass(painter, 1, 2.85, table, size, 1.0);
    painter.setPen(Qt::NoPen);
    drawPass(painter, kPasses[2], table);

    QPainterPath rim;
    rim.addRoundedRect(QRectF(0.65, 0.65, size.width() - 1.3, size.height() - 1.3), 11.35, 11.35);
    painter.strokePath(rim, QPen(QColor(255, 255, 255, int(std::lround(0.4 * 255))), 0.65));
    painter.restore();
}

} // namespace sonvela::SubtitleAdjustmentEdgeField
