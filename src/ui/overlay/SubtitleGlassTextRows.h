#pragma once

#include "ui/overlay/SubtitleGlassRow.h"

#include <QImage>
#include <QPointF>

#include <vector>

class QPainter;

namespace sonvela {

// Draws the caption's text rows: one row per line height from the top, each on one line at the leading
// edge and vertically centred, the confirmed characters white at the row's opacity and the rest at 0.9 of
// it, over a soft black shadow 0.4 pt below. Keeps the picture of the last rows it drew, so a repaint
// with unchanged rows only copies pixels.
class SubtitleGlassTextRows {
public:
    void paint(QPainter& painter, QPointF origin, const std::vector<SubtitleGlassRow>& rows, double fontSize,
        double textWidth, double lineHeight);

private:
    struct Key {
        std::vector<SubtitleGlassRow> rows;
        double fontSize = 0;
        double textWidth = 0;
        double lineHeight = 0;
        double pixelRatio = 1;

        bool operator==(const Key&) const = default;
    };

    void render(const Key& key);

    Key m_key;
    QImage m_picture;
};

} // namespace sonvela
