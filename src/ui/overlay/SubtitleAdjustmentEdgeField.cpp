#include "ui/overlay/SubtitleAdjustmentEdgeField.h"

#include <QImage>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace sonvela::SubtitleAdjustmentEdgeField {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kQuarterArc = 6 * kPi; // a quarter circle of radius 12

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

// The power of the light at position u (0 ≤ u < 1) at the clock `time`.
double edgePower(double u, double time)
{
    const double theta = 2 * kPi * (std::fmod(time, period) / period);
    const double x = 2 * kPi * u;
    const double m = 0.5 + 0.29 * std::sin(2 * x - theta + 0.4) + 0.16 * std::sin(3 * x + 2 * theta - 0.6);
    return m * m * (3 - 2 * m);
}

EdgePoint onArc(QPointF centre, double angle)
{
    const QPointF direction(std::cos(angle), std::sin(angle));
    return {centre + cornerRadius * direction, direction};
}

// The drawing works out the light analytically instead of filling polygons and blurring layers. At a
// point of the view, with d its signed distance outwards from the edge and u the position of the
// nearest edge point, every layer of the drawing is a function of (u, d):
// - a pass fills the band −inward ≤ d ≤ outward(u) in the colour at u, at the sample's alpha times
//   the pass's factor; along the edge everything changes slowly against the blur, so blurring the
//   band is a one-dimensional convolution across it. The blur's kernel is a triangle (what two box
//   passes give) with the standard deviation of the blur radius, whose integral is a small quadratic;
// - the core pass is sharp: the band covers a pixel by the overlap of the two across it;
// - the frame and the rim are bands of constant colour round the same circular corners.
// All three passes share the colour at u, so laying them over each other leaves that colour at the
// opacity 1 − (1 − a0)(1 − a1)(1 − a2). Only the band round the edge is computed and laid over the
// painter; the inside of the rectangle stays untouched.

// Eight lanes of floats or integers; the compiler maps them onto the processor's vector registers.
// The helpers that take or return lanes are always inlined, so how a call would pass them never arises
// (the build silences GCC's notes about that calling convention for this file).
constexpr int kLanes = 8;
// On x86-64 the filling loops are also built for AVX2, chosen when the processor has it. Only with GCC:
// clang defines __GNUC__ too, but refuses the clones because the lane helpers pass AVX-sized vectors to
// code built without AVX.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SONVELA_EDGE_LANES_CLONES [[gnu::target_clones("avx2", "default")]]
#else
#define SONVELA_EDGE_LANES_CLONES
#endif

using F = float __attribute__((vector_size(4 * kLanes)));
using I = int32_t __attribute__((vector_size(4 * kLanes)));

[[gnu::always_inline]] inline F splat(float v)
{
    return F {} + v;
}

[[gnu::always_inline]] inline F load(const float* p)
{
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[gnu::always_inline]] inline F minLanes(F a, F b)
{
    return a < b ? a : b;
}

[[gnu::always_inline]] inline F maxLanes(F a, F b)
{
    return a > b ? a : b;
}

[[gnu::always_inline]] inline F clampLanes(F v, float low, float high)
{
    return minLanes(maxLanes(v, splat(low)), splat(high));
}

// The integral up to z of the triangle kernel of half-width 1.
[[gnu::always_inline]] inline F triangleStep(F z)
{
    const F t = clampLanes(z, -1, 1);
    return 0.5f + t - 0.5f * t * maxLanes(t, -t);
}

// The part of a pixel of width 1 centred at 0 that lies below z.
[[gnu::always_inline]] inline F pixelStep(F z)
{
    return clampLanes(z + 0.5f, 0, 1);
}

constexpr int kSegments = 120;
constexpr int kSubdivisions = 4;

// The blur radii of the halo and glow passes taken as standard deviations; a triangle kernel of
// half-width h has the standard deviation h / √6.
constexpr double kSqrtSix = 2.449489742783178;
constexpr double kHaloSpread = 3.5 * kSqrtSix;
constexpr double kGlowSpread = 1.1 * kSqrtSix;
constexpr float kHaloFactor = 0.67f;
constexpr float kGlowFactor = 0.62f;
constexpr float kCoreFactor = 0.75f;
constexpr float kBlurredInward = 0.15f;
constexpr float kCoreInward = 0.45f;
// The frame stroke (2.7 wide on the edge) and the inner rim (0.65 wide, 0.65 inside the edge).
constexpr float kFrameInner = -1.35f;
constexpr float kFrameOuter = 1.35f;
constexpr float kRimInner = -0.975f;
constexpr float kRimOuter = -0.325f;
const std::array<float, 3> kFrameColor {49 / 255.f, 50 / 255.f, 72 / 255.f};
// The strokes' colours as 8-bit opacities, as a painter would store them.
constexpr float kFrameAlpha = 61 / 255.f;
constexpr float kRimAlpha = 102 / 255.f;
// How far the light reaches outwards beyond the edge: the widest halo and its blur.
constexpr double kOutwardReach = outwardReach;
static_assert(kOutwardReach == 1.5 + 13 + kHaloSpread);
// How far inside the edge anything is drawn: the halo's blur.
constexpr double kInwardReach = inwardReach;
static_assert(kInwardReach == kBlurredInward + kHaloSpread);
// Beyond these distances only the halo is left: outside, the glow at its widest and its blur; inside,
// the glow's blur (the frame, the rim and the core end sooner).
constexpr double kHaloAloneOutside = 0.55 + 2.3 + kGlowSpread;
constexpr double kHaloAloneInside = -(kBlurredInward + kGlowSpread);

// The light along the edge at one position: colour (opaque), the sample's alpha, and the three
// passes' outward offsets.
struct Light {
    float red, green, blue, alpha;
    float halo, glow, core;
};

// The light along the edge for one frame: samples at the segments' ends, between which the colour
// and alpha run like the segments' gradients, and the power at each quarter of a segment, between
// which the offsets run straight like the polygons' sides.
class EdgeLight {
public:
    EdgeLight(double time, double intensity);
    [[gnu::always_inline]] inline Light at(double position) const;

private:
    // Red, green, blue and alpha at each segment's ends.
    std::array<std::array<float, 4>, kSegments + 1> m_ends {};
    std::array<float, kSegments * kSubdivisions + 1> m_power {};
};

EdgeLight::EdgeLight(double time, double intensity)
{
    for (int i = 0; i <= kSegments; ++i) {
        const Sample end = sample(double(i) / kSegments, time, intensity);
        m_ends[size_t(i)] = {float(end.color.redF()), float(end.color.greenF()), float(end.color.blueF()), float(end.alpha)};
    }
    for (int j = 0; j <= kSegments * kSubdivisions; ++j)
        m_power[size_t(j)] = float(edgePower(double(j) / (kSegments * kSubdivisions), time));
}

Light EdgeLight::at(double position) const
{
    const double u = fractionalPart(position);
    const double segment = u * kSegments;
    const int i = std::min(int(segment), kSegments - 1);
    const float f = float(segment - i);
    const std::array<float, 4>& a = m_ends[size_t(i)];
    const std::array<float, 4>& b = m_ends[size_t(i + 1)];
    const auto mix = [&](size_t c) { return a[c] + (b[c] - a[c]) * f; };
    const double quarter = u * kSegments * kSubdivisions;
    const int j = std::min(int(quarter), kSegments * kSubdivisions - 1);
    const float g = float(quarter - j);
    const float power = m_power[size_t(j)] + (m_power[size_t(j + 1)] - m_power[size_t(j)]) * g;
    // The outward offsets of the three passes: the sample's halo, 0.55 + 2.3 × power, 0.45 × width.
    return {mix(0), mix(1), mix(2), mix(3), 1.5f + 13 * power, 0.55f + 2.3f * power, 0.45f * (0.65f + 1.75f * power)};
}

struct Spreads {
    float haloScale = float(1 / kHaloSpread);
    float glowScale = float(1 / kGlowSpread);
    float pixelsPerPoint = 1;
};

// Everything across the edge at one distance d (points, outwards positive) that does not depend on
// the position along it.
struct Across {
    F d;
    F haloInside, glowInside, coreInside; // each pass's band below its inward offset
    F frame[4]; // premultiplied red, green, blue, alpha
    F rim; // premultiplied white
};

// The part of a pixel at `pixels` (distance in pixels) that a band from `inner` to `outer` covers.
[[gnu::always_inline]] inline F bandCover(F pixels, float inner, float outer, float pixelsPerPoint)
{
    return pixelStep(outer * pixelsPerPoint - pixels) - pixelStep(inner * pixelsPerPoint - pixels);
}

[[gnu::always_inline]] inline Across across(F d, const Spreads& spreads)
{
    const F pixels = d * spreads.pixelsPerPoint;
    Across a;
    a.d = d;
    a.haloInside = triangleStep((-kBlurredInward - d) * spreads.haloScale);
    a.glowInside = triangleStep((-kBlurredInward - d) * spreads.glowScale);
    a.coreInside = pixelStep((-kCoreInward - d) * spreads.pixelsPerPoint);
    const F frame = kFrameAlpha * bandCover(pixels, kFrameInner, kFrameOuter, spreads.pixelsPerPoint);
    for (int c = 0; c < 3; ++c)
        a.frame[c] = kFrameColor[size_t(c)] * frame;
    a.frame[3] = frame;
    a.rim = kRimAlpha * bandCover(pixels, kRimInner, kRimOuter, spreads.pixelsPerPoint);
    return a;
}

// The light of a group of lanes, as `Light` holds it.
struct LightLanes {
    F red, green, blue, alpha, halo, glow, core;
};

// The halo alone for a group of lanes: its colour premultiplied by its opacity, on a 0 to 255 scale.
struct HaloLanes {
    F red, green, blue, alpha, halo;
};

[[gnu::always_inline]] inline HaloLanes haloLanes(const LightLanes& l)
{
    const F opacity = l.alpha * (kHaloFactor * 255.f);
    return {l.red * opacity, l.green * opacity, l.blue * opacity, opacity, l.halo};
}

// Channels on a 0 to 255 scale, premultiplied, packed as ARGB32.
[[gnu::always_inline]] inline I pack255(F red, F green, F blue, F alpha)
{
    return (__builtin_convertvector(alpha + 0.5f, I) << 24) | (__builtin_convertvector(red + 0.5f, I) << 16)
        | (__builtin_convertvector(green + 0.5f, I) << 8) | __builtin_convertvector(blue + 0.5f, I);
}

[[gnu::always_inline]] inline I shade(const LightLanes& l, const Across& a, const Spreads& spreads)
{
    const F halo = l.alpha * kHaloFactor * (triangleStep((l.halo - a.d) * spreads.haloScale) - a.haloInside);
    const F glow = l.alpha * kGlowFactor * (triangleStep((l.glow - a.d) * spreads.glowScale) - a.glowInside);
    const F core = l.alpha * kCoreFactor * (pixelStep((l.core - a.d) * spreads.pixelsPerPoint) - a.coreInside);
    const F through = (1.f - halo) * (1.f - glow) * (1.f - core);
    const F lit = 1.f - through;
    const F keep = 255.f - 255.f * a.rim;
    const F rim = 255.f * a.rim;
    const F alpha = minLanes(rim + keep * (lit + through * a.frame[3]), splat(255));
    const F red = minLanes(rim + keep * (l.red * lit + through * a.frame[0]), alpha);
    const F green = minLanes(rim + keep * (l.green * lit + through * a.frame[1]), alpha);
    const F blue = minLanes(rim + keep * (l.blue * lit + through * a.frame[2]), alpha);
    return pack255(red, green, blue, alpha);
}

[[gnu::always_inline]] inline I shadeHalo(const HaloLanes& l, const Across& a, const Spreads& spreads)
{
    const F profile = triangleStep((l.halo - a.d) * spreads.haloScale) - a.haloInside;
    return pack255(l.red * profile, l.green * profile, l.blue * profile, l.alpha * profile);
}

// The light's layer in device pixels: the pixel grid, and where the view's points fall on it.
struct Grid {
    double scale; // pixels per point
    double originX, originY; // the lit rectangle's top-left corner in layer pixels
    double x(int column) const { return (column + 0.5 - originX) / scale; }
    double y(int row) const { return (row + 0.5 - originY) / scale; }
    // The first column (row) whose centre lies at or beyond the point coordinate, within [0, limit].
    int firstColumn(double point, int limit) const { return std::clamp(int(std::ceil(point * scale + originX - 0.5)), 0, limit); }
    int firstRow(double point, int limit) const { return std::clamp(int(std::ceil(point * scale + originY - 0.5)), 0, limit); }
};

uint32_t* rowBits(QImage& layer, int row)
{
    return reinterpret_cast<uint32_t*>(layer.scanLine(row));
}

[[gnu::always_inline]] inline void store(uint32_t* out, const I& lanes, int count)
{
    std::memcpy(out, &lanes, sizeof(uint32_t) * size_t(count));
}

// A side of the edge: rows [rowBegin, rowEnd) and columns [columnBegin, columnEnd) of the layer,
// where the distance from the edge follows one axis and the position along it the other.
struct Side {
    bool horizontal; // the top or bottom side: the position follows the columns
    int rowBegin, rowEnd, columnBegin, columnEnd;
    // Distance outwards and position (edge length) as functions of the point coordinate across the
    // side and along it.
    double distanceSign, distanceOffset; // d = sign × coordinate + offset
    double positionSign, positionOffset; // s = sign × coordinate + offset
};

// Groups of lanes are kept between uses as plain floats: heap memory need not meet the alignment of
// the widest vector registers.
[[gnu::always_inline]] inline void keep(float* p, const F& v)
{
    std::memcpy(p, &v, sizeof v);
}

constexpr int kAcrossChannels = 9;

[[gnu::always_inline]] inline void keepAcross(float* p, const Across& a)
{
    const F channels[kAcrossChannels] {a.d, a.haloInside, a.glowInside, a.coreInside, a.frame[0], a.frame[1], a.frame[2], a.frame[3], a.rim};
    for (int c = 0; c < kAcrossChannels; ++c)
        keep(p + c * kLanes, channels[c]);
}

[[gnu::always_inline]] inline Across loadAcross(const float* p)
{
    return {load(p), load(p + kLanes), load(p + 2 * kLanes), load(p + 3 * kLanes),
        {load(p + 4 * kLanes), load(p + 5 * kLanes), load(p + 6 * kLanes), load(p + 7 * kLanes)}, load(p + 8 * kLanes)};
}

[[gnu::always_inline]] inline LightLanes loadLight(const float* p)
{
    return {load(p), load(p + kLanes), load(p + 2 * kLanes), load(p + 3 * kLanes), load(p + 4 * kLanes), load(p + 5 * kLanes),
        load(p + 6 * kLanes)};
}

[[gnu::always_inline]] inline HaloLanes loadHalo(const float* p)
{
    return {load(p), load(p + kLanes), load(p + 2 * kLanes), load(p + 3 * kLanes), load(p + 4 * kLanes)};
}

SONVELA_EDGE_LANES_CLONES void fillSide(
    QImage& layer, const Side& side, const Grid& grid, const EdgeLight& light, double length, const Spreads& spreads)
{
    const int alongCount = side.horizontal ? side.columnEnd - side.columnBegin : side.rowEnd - side.rowBegin;
    const int acrossCount = side.horizontal ? side.rowEnd - side.rowBegin : side.columnEnd - side.columnBegin;
    if (alongCount <= 0 || acrossCount <= 0)
        return;
    const auto along = [&](int k) {
        const double coordinate = side.horizontal ? grid.x(side.columnBegin + k) : grid.y(side.rowBegin + k);
        return light.at((side.positionSign * coordinate + side.positionOffset) / length);
    };
    const auto distance = [&](int k) {
        const double coordinate = side.horizontal ? grid.y(side.rowBegin + k) : grid.x(side.columnBegin + k);
        return float(side.distanceSign * coordinate + side.distanceOffset);
    };
    thread_local std::vector<float> kept;
    if (side.horizontal) {
        // The light per column in groups of lanes (seven channels, then the halo's five); each row is
        // one distance.
        constexpr int stride = (7 + 5) * kLanes;
        const int groups = (alongCount + kLanes - 1) / kLanes;
        kept.resize(size_t(groups * stride));
        std::vector<float> reach(static_cast<size_t>(groups)); // per group: the largest distance any of its lanes lights
        for (int group = 0; group < groups; ++group) {
            float* values = kept.data() + group * stride;
            float widest = 0;
            for (int lane = 0; lane < kLanes; ++lane) {
                const Light l = along(std::min(group * kLanes + lane, alongCount - 1));
                const float channels[7] {l.red, l.green, l.blue, l.alpha, l.halo, l.glow, l.core};
                for (int c = 0; c < 7; ++c)
                    values[c * kLanes + lane] = channels[c];
                widest = std::max(widest, l.halo);
            }
            const HaloLanes halo = haloLanes(loadLight(values));
            const F haloChannels[5] {halo.red, halo.green, halo.blue, halo.alpha, halo.halo};
            for (int c = 0; c < 5; ++c)
                keep(values + (7 + c) * kLanes, haloChannels[c]);
            reach[size_t(group)] = widest + float(kHaloSpread);
        }
        for (int r = 0; r < acrossCount; ++r) {
            const float d = distance(r);
            const Across a = across(splat(d), spreads);
            const bool haloAlone = d > kHaloAloneOutside || d < kHaloAloneInside;
            uint32_t* out = rowBits(layer, side.rowBegin + r) + side.columnBegin;
            for (int group = 0; group < groups; ++group) {
                const int k = group * kLanes;
                const int count = std::min(kLanes, alongCount - k);
                const float* values = kept.data() + group * stride;
                if (d >= reach[size_t(group)])
                    std::memset(out + k, 0, sizeof(uint32_t) * size_t(count));
                else if (haloAlone)
                    store(out + k, shadeHalo(loadHalo(values + 7 * kLanes), a, spreads), count);
                else
                    store(out + k, shade(loadLight(values), a, spreads), count);
            }
        }
        return;
    }
    // The left or right side: each row is one position; the distances run along the row.
    constexpr int stride = kAcrossChannels * kLanes;
    const int groups = (acrossCount + kLanes - 1) / kLanes;
    kept.resize(size_t(groups * stride));
    std::vector<char> haloAlone(static_cast<size_t>(groups));
    for (int group = 0; group < groups; ++group) {
        alignas(32) float distances[kLanes];
        bool alone = true;
        for (int lane = 0; lane < kLanes; ++lane) {
            distances[lane] = distance(std::min(group * kLanes + lane, acrossCount - 1));
            alone = alone && (distances[lane] > kHaloAloneOutside || distances[lane] < kHaloAloneInside);
        }
        keepAcross(kept.data() + group * stride, across(load(distances), spreads));
        haloAlone[size_t(group)] = alone;
    }
    for (int r = 0; r < alongCount; ++r) {
        const Light l = along(r);
        const LightLanes lanes {splat(l.red), splat(l.green), splat(l.blue), splat(l.alpha), splat(l.halo), splat(l.glow),
            splat(l.core)};
        const HaloLanes halo = haloLanes(lanes);
        uint32_t* out = rowBits(layer, side.rowBegin + r) + side.columnBegin;
        for (int group = 0; group < groups; ++group) {
            const int k = group * kLanes;
            const Across a = loadAcross(kept.data() + group * stride);
            store(out + k, haloAlone[size_t(group)] ? shadeHalo(halo, a, spreads) : shade(lanes, a, spreads),
                std::min(kLanes, acrossCount - k));
        }
    }
}

// The angles of (x, y) for x, y ≥ 0, within [0, π/2] (error below 1e-5).
[[gnu::always_inline]] inline F quadrantAngle(F y, F x)
{
    const F big = maxLanes(maxLanes(x, y), splat(1e-20f));
    const F z = minLanes(x, y) / big;
    const F z2 = z * z;
    const F angle = z
        * (0.99997726f + z2 * (-0.33262347f + z2 * (0.19354346f + z2 * (-0.11643287f + z2 * (0.05265332f - 0.01172120f * z2)))));
    return y > x ? float(kPi / 2) - angle : angle;
}

// A corner: the layer's rectangle [rowBegin, rowEnd) × [columnBegin, columnEnd) round the arc of
// radius 12 about `centre`, which runs from direction `start` towards direction `end` starting at
// edge length `offset`.
struct Corner {
    int rowBegin, rowEnd, columnBegin, columnEnd;
    QPointF centre;
    QPointF start, end;
    double offset;
};

// The light round a corner in this many steps of angle.
constexpr int kCornerSteps = 64;

SONVELA_EDGE_LANES_CLONES void fillCorner(
    QImage& layer, const Corner& corner, const Grid& grid, const EdgeLight& light, double length, const Spreads& spreads)
{
    const int count = corner.columnEnd - corner.columnBegin;
    if (count <= 0)
        return;
    std::array<Light, kCornerSteps + 1> round;
    for (int step = 0; step <= kCornerSteps; ++step)
        round[size_t(step)] = light.at((corner.offset + kQuarterArc * step / kCornerSteps) / length);
    const float stepsPerRadian = float(kCornerSteps / (kPi / 2));
    alignas(32) float offsets[kLanes];
    for (int lane = 0; lane < kLanes; ++lane)
        offsets[lane] = float(lane / grid.scale);
    const F laneOffsets = load(offsets);
    for (int row = corner.rowBegin; row < corner.rowEnd; ++row) {
        const float y = float(grid.y(row) - corner.centre.y());
        uint32_t* out = rowBits(layer, row) + corner.columnBegin;
        for (int k = 0; k < count; k += kLanes) {
            const int lanes = std::min(kLanes, count - k);
            const F x = float(grid.x(corner.columnBegin + k) - corner.centre.x()) + laneOffsets;
            const F squared = x * x + y * y;
            alignas(32) float radius[kLanes];
            std::memcpy(radius, &squared, sizeof radius);
            for (float& r : radius)
                r = std::sqrt(r);
            const F d = load(radius) - float(cornerRadius);
            const F towardsEnd = maxLanes(x * float(corner.end.x()) + y * float(corner.end.y()), splat(0));
            const F towardsStart = maxLanes(x * float(corner.start.x()) + y * float(corner.start.y()), splat(0));
            const I step = __builtin_convertvector(quadrantAngle(towardsEnd, towardsStart) * stepsPerRadian + 0.5f, I);
            alignas(32) float values[7][kLanes];
            for (int lane = 0; lane < kLanes; ++lane) {
                const Light& l = round[size_t(std::clamp(step[lane], 0, kCornerSteps))];
                const float channels[7] {l.red, l.green, l.blue, l.alpha, l.halo, l.glow, l.core};
                for (int c = 0; c < 7; ++c)
                    values[c][lane] = channels[c];
            }
            const LightLanes l {load(values[0]), load(values[1]), load(values[2]), load(values[3]), load(values[4]),
                load(values[5]), load(values[6])};
            store(out + k, shade(l, across(d, spreads), spreads), lanes);
        }
    }
}

// The light's layer, kept between frames: a fresh large image every frame costs more in page faults
// than the drawing itself.
QImage& layerBuffer(QSize pixels)
{
    thread_local QImage layer;
    if (layer.size() != pixels)
        layer = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    return layer;
}

// Computes the light round a lit rectangle of `size` whose top-left corner is the painter's origin
// into a layer on the device's pixel grid, and lays the band round the edge over the painter.
void drawLight(QPainter& painter, QSizeF size, double time, double intensity)
{
    const QTransform world = painter.worldTransform();
    const double deviceScale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const double worldScale = std::sqrt(std::abs(world.determinant()));
    const double scale = std::max(0.05, deviceScale * (worldScale > 0 ? worldScale : 1.0));
    // The layer's pixels fall on the device's when the painter only moves and scales.
    const QPointF deviceOrigin = world.map(QPointF(0, 0)) * deviceScale;
    const double left = std::floor(deviceOrigin.x() - kOutwardReach * scale);
    const double top = std::floor(deviceOrigin.y() - kOutwardReach * scale);
    const QSize pixels(int(std::ceil(deviceOrigin.x() + (size.width() + kOutwardReach) * scale - left)),
        int(std::ceil(deviceOrigin.y() + (size.height() + kOutwardReach) * scale - top)));
    QImage& layer = layerBuffer(pixels);
    layer.setDevicePixelRatio(scale);
    const Grid grid {scale, deviceOrigin.x() - left, deviceOrigin.y() - top};
    Spreads spreads;
    spreads.pixelsPerPoint = float(scale);

    const double w = size.width();
    const double h = size.height();
    const double a = w - 24;
    const double b = h - 24;
    const double length = edgeLength(size);
    const double arc = kQuarterArc;
    const int columns = pixels.width();
    const int rows = pixels.height();
    const double inward = std::min(kInwardReach + 0.5 / scale, cornerRadius - 0.5);
    const int leftArc = grid.firstColumn(cornerRadius, columns);
    const int rightArc = std::max(leftArc, grid.firstColumn(w - cornerRadius, columns));
    const int topArc = grid.firstRow(cornerRadius, rows);
    const int bottomArc = std::max(topArc, grid.firstRow(h - cornerRadius, rows));
    const int leftInside = std::min(grid.firstColumn(inward, columns), leftArc);
    const int rightInside = std::max(grid.firstColumn(w - inward, columns), rightArc);
    const int topInside = std::min(grid.firstRow(inward, rows), topArc);
    const int bottomInside = std::max(grid.firstRow(h - inward, rows), bottomArc);

    const EdgeLight light(time, intensity);
    const std::array<Side, 4> sides {{
        {true, 0, topInside, leftArc, rightArc, -1, 0, 1, -cornerRadius},
        {false, topArc, bottomArc, rightInside, columns, 1, -w, 1, a + arc - cornerRadius},
        {true, bottomInside, rows, leftArc, rightArc, 1, -h, -1, a + b + 2 * arc + w - cornerRadius},
        {false, topArc, bottomArc, 0, leftInside, -1, 0, -1, 2 * a + b + 3 * arc + h - cornerRadius},
    }};
    for (const Side& side : sides)
        fillSide(layer, side, grid, light, length, spreads);
    const std::array<Corner, 4> corners {{
        {0, topArc, rightArc, columns, {w - cornerRadius, cornerRadius}, {0, -1}, {1, 0}, a},
        {bottomArc, rows, rightArc, columns, {w - cornerRadius, h - cornerRadius}, {1, 0}, {0, 1}, a + arc + b},
        {bottomArc, rows, 0, leftArc, {cornerRadius, h - cornerRadius}, {0, 1}, {-1, 0}, 2 * a + b + 2 * arc},
        {0, topArc, 0, leftArc, {cornerRadius, cornerRadius}, {-1, 0}, {0, -1}, 2 * a + 2 * b + 3 * arc},
    }};
    for (const Corner& corner : corners)
        fillCorner(layer, corner, grid, light, length, spreads);

    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QPointF layerOrigin(-grid.originX / scale, -grid.originY / scale);
    const auto lay = [&](QRect source) {
        if (source.isEmpty())
            return;
        const QRectF target(layerOrigin + QPointF(source.topLeft()) / scale, QSizeF(source.size()) / scale);
        painter.drawImage(target, layer, source);
    };
    lay(QRect(0, 0, columns, topInside));
    lay(QRect(0, bottomInside, columns, rows - bottomInside));
    lay(QRect(0, topInside, leftInside, bottomInside - topInside));
    lay(QRect(rightInside, topInside, columns - rightInside, bottomInside - topInside));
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
    result.power = edgePower(u, time);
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
    drawLight(painter, size, time, intensity);
}

} // namespace sonvela::SubtitleAdjustmentEdgeField
