#pragma once

#include "ui/overlay/SubtitleGlassRow.h"

#include <QImage>
#include <QPointF>

#include <vector>

class QPainter;

namespace sonvela {

// Draws the caption's text rows: one row per line height from the top, each on one line at the leading
// edge and vertically centred, the confirmed characters white at the row's opacity and the rest at 0.9 of
// it, over a soft black shadow 0.4 pt below. Keeps the picture of each row it drew (text and shadow), so a
// repaint draws again only rows whose text, opacity or place changed, and an unchanged one only copies
// pixels.
class SubtitleGlassTextRows {
public:
    void paint(QPainter& painter, QPointF origin, const std::vector<SubtitleGlassRow>& rows, double fontSize,
        double textWidth, double lineHeight);

private:
    // What one row's picture depends on.
    struct Key {
        QString text;
        int64_t confirmedCharacters = 0;
        double opacity = 1;
        double fontSize = 0;
        double textWidth = 0;
        double lineHeight = 0;
        double pixelRatio = 1;
        double pixelOffset = 0; // the row's top below a whole device pixel, in device pixels

        bool operator==(const Key&) const = default;
    };
    struct Picture {
        Key key;
        QImage image;
    };

    static QImage render(const Key& key);

    std::vector<Picture> m_pictures; // one per row, in row order
};

} // namespace sonvela
