/*
 * Measures a captured light-effect capsule. The capsule is 44 × 20 points at scale s, with its
 * top-left corner at (x0, y0) in image pixels. Each covered pixel becomes a luma code value,
 * sorted into core, glyph and halo regions whose counts and extremes are reported. Pixels on the
 * two round ends that differ from a background capture are binned by angle. connectedBins then
 * reports the widest unbroken arc on each side.
 */
#include "validation/auralume/AuralumeQualityMeasure.h"

#include <QColor>

#include <algorithm>
#include <cmath>
#include <deque>
#include <numbers>
#include <set>
#include <vector>

namespace sonvela {

namespace {

// How far (in code values) a ring pixel must differ from the background to count as the capsule's edge.
constexpr double arcContrast = 3;

// Row and column are grid-relative; the bin is an angle bucket from 0 to 31.
struct ArcPixel {
    int row = 0;
    int column = 0;
    int bin = 0;
};

int clampedBin(double value)
{
    // Truncates, then clamps: an angle at the arc's far end gives 32, which becomes 31, and
    // negatives become 0.
    return std::clamp(int(std::trunc(value)), 0, 31);
}

// The largest number of distinct angular bins touched by one 8-connected piece of the kept pixels.
int connectedBins(const std::vector<ArcPixel>& pixels, int rows, int columns)
{
    if (pixels.empty())
        return 0;
    // −1 marks a cell with no kept pixel, or one already visited.
    std::vector<int> binAt(size_t(rows) * size_t(columns), -1);
    for (const ArcPixel& pixel : pixels)
        binAt[size_t(pixel.row) * size_t(columns) + size_t(pixel.column)] = pixel.bin;
    int best = 0;
    for (const ArcPixel& seed : pixels) {
        const size_t start = size_t(seed.row) * size_t(columns) + size_t(seed.column);
        // Seeds already taken by an earlier component are skipped.
        if (binAt[start] < 0)
            continue;
        std::set<int> bins;
        std::deque<std::pair<int, int>> queue { { seed.row, seed.column } };
        bins.insert(binAt[start]);
        // Pixels are marked when queued, so each enters the queue once.
        binAt[start] = -1;
        while (!queue.empty()) {
            const auto [row, column] = queue.front();
            queue.pop_front();
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int r = row + dy;
                    const int c = column + dx;
                    if ((dx == 0 && dy == 0) || r < 0 || c < 0 || r >= rows || c >= columns)
                        continue;
                    const size_t index = size_t(r) * size_t(columns) + size_t(c);
                    if (binAt[index] < 0)
                        continue;
                    bins.insert(binAt[index]);
                    binAt[index] = -1;
                    queue.emplace_back(r, c);
                }
            }
        }
        // A complete unbroken half-ring touches all 32 bins.
        best = std::max(best, int(bins.size()));
    }
    return best;
}

} // namespace

double AuralumeQualityMeasure::codeValue(const QImage& image, int column, int row)
{
    // Pixels outside the image read as 0.
    if (column < 0 || row < 0 || column >= image.width() || row >= image.height())
        return 0;
    const QRgb pixel = image.pixel(column, row);
    // BT.709 luma weights sum to 1, so white gives 255.
    return ((qRed(pixel) / 255.0 * 0.2126 + qGreen(pixel) / 255.0 * 0.7152) + qBlue(pixel) / 255.0 * 0.0722) * 255;
}

QJsonObject AuralumeQualityMeasure::measure(const QImage& image, const QImage& background, double x0, double y0, double s)
{
    // The grid starts at the whole pixel at or left of x0. For example, x0 = 10.3 and s = 2 give
    // firstColumn 10 and columns = ceil(88 + 0.3) = 89.
    const int firstColumn = int(std::floor(x0));
    const int firstRow = int(std::floor(y0));
    const int columns = std::max(0, int(std::ceil(44 * s + x0 - firstColumn)));
    const int rows = std::max(0, int(std::ceil(20 * s + y0 - firstRow)));

    std::vector<double> core;
    std::vector<double> glyph;
    std::vector<double> halo;
    std::vector<ArcPixel> left;
    std::vector<ArcPixel> right;
    const double pi = std::numbers::pi;
    for (int gridRow = 0; gridRow < rows; ++gridRow) {
        for (int gridColumn = 0; gridColumn < columns; ++gridColumn) {
            const int column = firstColumn + gridColumn;
            const int row = firstRow + gridRow;
            // Pixel centre relative to the capsule origin, in image pixels.
            const double u = column + 0.5 - x0;
            const double v = row + 0.5 - y0;
            const double value = codeValue(image, column, row);
            if (u >= 6.5 * s && u < 37.5 * s && v >= 5 * s && v < 15 * s)
                core.push_back(value);
            if (u >= 4 * s && u < 40 * s && v >= 3 * s && v < 17 * s)
                glyph.push_back(value);
            // Between 4s and 16s high but more than 2s from the midline; each value stored is the
            // shortfall from white.
            if (u >= 6.5 * s && u < 37.5 * s && v >= 4 * s && v < 16 * s && std::abs(v - 10 * s) > 2 * s)
                halo.push_back(255 - value);

            // Signed distance from the end circle of radius 10s, kept from s inside to 0.5s
            // outside. For s = 2 that is 18 to 21 pixels from the centre.
            const auto inRing = [&](double centre) {
                const double distance = std::hypot(u - centre, v - 10 * s) - 10 * s;
                return distance >= -s && distance <= 0.5 * s;
            };
            // Only the outer halves: left of the left centre and right of the right centre.
            const bool leftRing = u <= 10 * s && inRing(10 * s);
            const bool rightRing = u >= 34 * s && inRing(34 * s);
            if (!leftRing && !rightRing)
                continue;
            // Pixels within 3 code values of the background are not counted as edge.
            if (std::abs(value - codeValue(background, column, row)) < arcContrast)
                continue;
            const double dy = v - 10 * s;
            if (leftRing) {
                // The left half runs from π/2 to 3π/2, mapped onto 0 to 32; straight left (t = π)
                // gives bin 16.
                double t = std::atan2(dy, u - 10 * s);
                if (t < 0)
                    t += 2 * pi;
                left.push_back({ gridRow, gridColumn, clampedBin((t - pi / 2) / pi * 32) });
            }
            if (rightRing)
                right.push_back({ gridRow, gridColumn, clampedBin((std::atan2(dy, u - 34 * s) + pi / 2) / pi * 32) });
        }
    }

    const auto count = [](const std::vector<double>& values, auto holds) {
        return int(std::count_if(values.begin(), values.end(), holds));
    };
    QJsonObject result;
    // An empty core region reports 0 instead of dereferencing an empty range.
    result.insert(QStringLiteral("core_peak_codevalue"), core.empty() ? 0.0 : *std::max_element(core.begin(), core.end()));
    result.insert(QStringLiteral("core_min_codevalue"), core.empty() ? 0.0 : *std::min_element(core.begin(), core.end()));
    result.insert(QStringLiteral("core_area_above200_px"), count(core, [](double v) { return v >= 200; }));
    result.insert(QStringLiteral("core_area_above160_px"), count(core, [](double v) { return v >= 160; }));
    result.insert(QStringLiteral("core_area_below195_px"), count(core, [](double v) { return v <= 195; }));
    result.insert(QStringLiteral("glyph_area_below195_px"), count(glyph, [](double v) { return v <= 195; }));
    result.insert(QStringLiteral("glyph_area_above200_px"), count(glyph, [](double v) { return v >= 200; }));
    result.insert(QStringLiteral("core_midtone_area_60_160_px"), count(core, [](double v) { return v >= 60 && v < 160; }));
    double haloSum = 0;
    for (const double deficit : halo)
        haloSum += deficit;
    // Mean shortfall from white across the halo band; 0 when the band is empty.
    result.insert(QStringLiteral("outer_halo_mean_deficit"), halo.empty() ? 0.0 : haloSum / double(halo.size()));
    result.insert(QStringLiteral("left_connected_arc_bins"), connectedBins(left, rows, columns));
    result.insert(QStringLiteral("right_connected_arc_bins"), connectedBins(right, rows, columns));
    return result;
}

} // namespace sonvela
