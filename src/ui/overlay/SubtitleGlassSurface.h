#pragma once

#include <QColor>
#include <QImage>
#include <QLinearGradient>
#include <QPointF>
#include <QSizeF>

#include <optional>
#include <vector>

class QPainter;

namespace sonvela {

// Draws the glass bubble at one size: a rounded plate clipped to its outline with soft dark bands behind
// the rows, a light wash, a thin border, three fine highlight strokes and, while a subtitle has just
// arrived, the glint along the top-left edge. Keeps two pictures: the plate (its fills and the blurred
// bands, per size, row widths and opacity) and the strokes (per size, opacity and glint), so repainting an
// unchanged bubble only copies pixels and new text with the bubble's size unchanged draws no stroke.
class SubtitleGlassSurface {
public:
    // The radius of the bubble's corners, in points.
    static constexpr double cornerRadius = 7;

    // Draws with the bubble's top-left corner at `origin`. Nothing for an empty size. With a `backdrop`, the
    // plate lies on that solid colour, which fills the bubble's whole rectangle (for a window cut to the
    // bubble's outline, where nothing beneath shows through).
    void paint(QPainter& painter, QPointF origin, QSizeF size, const std::vector<double>& widths, double lineHeight,
        double opacity, double glint, std::optional<QColor> backdrop = std::nullopt);

    // The four-stop highlight gradient of the bubble's top edge, laid from `from` to `to`.
    static QLinearGradient sheen(QPointF from, QPointF to);

    // s = min(max(opacity / 0.72, 0), 1.4): 1 at a transparency of 28 %.
    static double strength(double opacity);

private:
    struct BandKey {
        QSizeF size;
        std::vector<double> widths;
        double lineHeight = 0;
        double pixelRatio = 1;

        bool operator==(const BandKey&) const = default;
    };

    struct PlateKey {
        BandKey bands;
        double opacity = 0;
        QPointF pixelOffset; // the bubble's origin below a whole device pixel, in device pixels
        std::optional<QColor> backdrop;

        bool operator==(const PlateKey&) const = default;
    };
    struct StrokeKey {
        QSizeF size;
        double pixelRatio = 1;
        double opacity = 0;
        double glint = 0;
        QPointF pixelOffset;

        bool operator==(const StrokeKey&) const = default;
    };

    // A picture the size of the bubble, in device pixels, filled with `fill` (transparent unless told), and
    // a painter set up to draw in the bubble's coordinates, clipped to its outline.
    static QImage blankPicture(QSizeF size, double pixelRatio, QColor fill = Qt::transparent);
    static void beginInBubble(QPainter& painter, QSizeF size, QPointF pixelOffset, double pixelRatio);
    void renderPlate(const PlateKey& key);
    void renderStrokes(const StrokeKey& key);

    PlateKey m_plateKey;
    QImage m_plate;
    StrokeKey m_strokeKey;
    QImage m_strokes;
};

} // namespace sonvela
