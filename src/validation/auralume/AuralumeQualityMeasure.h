#pragma once

#include <QImage>
#include <QJsonObject>

namespace sonvela {

// Reads one captured 44 × 20 pt light-effect capsule out of a screenshot: sRGB code values
// (0.2126 R + 0.7152 G + 0.0722 B) × 255 over the capsule's core (31 × 10 pt), glyph area (36 × 14 pt) and
// halo bands, and how continuous the outline of each rounded end is against a screenshot of the same
// place without the capsule (ring pixels differing from it by at least 2 code values). Pixel coordinates have their origin at the top-left pixel; (x0, y0) is the
// capsule's top-left corner in pixels, `scale` pixels per point. Only the capsule's coverage grid is read.
class AuralumeQualityMeasure {
public:
    // The eleven entries: "core_peak_codevalue", "core_min_codevalue", "outer_halo_mean_deficit" (doubles)
    // and "core_area_above200_px", "core_area_above160_px", "core_area_below195_px",
    // "glyph_area_below195_px", "glyph_area_above200_px", "core_midtone_area_60_160_px",
    // "left_connected_arc_bins", "right_connected_arc_bins" (integers).
    static QJsonObject measure(const QImage& image, const QImage& background, double x0, double y0, double scale);

    // The code value of one pixel; 0 outside the image.
    static double codeValue(const QImage& image, int column, int row);
};

} // namespace sonvela
