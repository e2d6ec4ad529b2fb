#pragma once

#include <QImage>
#include <QLinearGradient>
#include <QPointF>
#include <QSizeF>

#include <vector>

class QPainter;

namespace sonvela {

// Draws the glass bubble at one size: a rounded plate clipped to its outline with soft dark bands behind
// the rows, a light wash, a thin border, three fine highlight strokes and, while a subtitle has just
// arrived, the glint along the top-left edge. Keeps the blurred band layer of the last size it drew, so
// repainting an unchanged bubble blurs nothing.
class SubtitleGlassSurface {
public:
    // Draws with the bubble's top-left corner at `origin`. Nothing for an empty size.
    void paint(QPainter& painter, QPointF origin, QSizeF size, const std::vector<double>& widths, double lineHeight,
        double opacity, double glint);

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

    const QImage& bandLayer(const BandKey& key);

    BandKey m_bandKey;
    QImage m_bandLayer;
};

} // namespace sonvela
