#include "ui/overlay/SubtitleGlassTextRows.h"

#include "core/base/TextMeasures.h"
#include "ui/overlay/AlphaBlur.h"
#include "ui/overlay/SubtitleFonts.h"

#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr double kShadowAlpha = 0.8;
constexpr double kShadowBlur = 1.1;
constexpr double kShadowOffset = 0.4;
constexpr double kUnconfirmedAlpha = 0.9;
// Room around the rows for the shadow's blur, points.
constexpr double kMargin = 3;

// Draws every row in `color` scaled by the row's alphas.
void drawRows(QPainter& painter, const std::vector<SubtitleGlassRow>& rows, double fontSize, double textWidth,
    double lineHeight, QColor color)
{
    const QFont font = SubtitleFonts::rowFont(fontSize);
    // Measured over the family list, so a row's baseline does not move with the scripts in it.
    const QtTextTypesetter::LineMetrics metrics = SubtitleFonts::rowMetrics(fontSize);
    const double baselineInRow = (lineHeight - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
    for (size_t i = 0; i < rows.size(); ++i) {
        const SubtitleGlassRow& row = rows[i];
        const int confirmedLength = int(TextMeasures::firstCharacters(row.text, int(std::min<int64_t>(row.confirmedCharacters, INT32_MAX))).size());
        QTextLayout layout(row.text, font, painter.device());
        QTextOption option;
        option.setWrapMode(QTextOption::NoWrap);
        option.setUseDesignMetrics(true);
        layout.setTextOption(option);
        QColor confirmed = color;
        confirmed.setAlphaF(float(color.alphaF() * std::clamp(row.opacity, 0.0, 1.0)));
        QColor rest = color;
        rest.setAlphaF(float(color.alphaF() * kUnconfirmedAlpha * std::clamp(row.opacity, 0.0, 1.0)));
        QTextLayout::FormatRange confirmedRange;
        confirmedRange.start = 0;
        confirmedRange.length = confirmedLength;
        confirmedRange.format.setForeground(confirmed);
        QTextLayout::FormatRange restRange;
        restRange.start = confirmedLength;
        restRange.length = int(row.text.size()) - confirmedLength;
        restRange.format.setForeground(rest);
        layout.setFormats({confirmedRange, restRange});
        layout.beginLayout();
        QTextLine line = layout.createLine();
        if (line.isValid()) {
            line.setNumColumns(int(row.text.size()));
            line.setPosition(QPointF(0, double(i) * lineHeight + baselineInRow - line.ascent()));
        }
        layout.endLayout();
        painter.save();
        painter.setClipRect(QRectF(0, double(i) * lineHeight, textWidth, lineHeight), Qt::IntersectClip);
        layout.draw(&painter, QPointF(0, 0));
        painter.restore();
    }
}

} // namespace

void SubtitleGlassTextRows::render(const Key& key)
{
    const double ratio = key.pixelRatio;
    const QSizeF logical(std::max(key.textWidth, 1.0) + 2 * kMargin,
        double(key.rows.size()) * key.lineHeight + 2 * kMargin);
    const QSize pixels(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)));

    QImage text(pixels, QImage::Format_ARGB32_Premultiplied);
    text.setDevicePixelRatio(ratio);
    text.fill(Qt::transparent);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.translate(kMargin, kMargin);
        drawRows(painter, key.rows, key.fontSize, key.textWidth, key.lineHeight, Qt::white);
    }
    // The shadow is the text's own coverage, softened and darkened, drawn 0.4 pt lower.
    QImage shadow = text.convertToFormat(QImage::Format_Alpha8);
    // Two 3-tap passes: a Gaussian of about 1.15 px, the shadow's radius at 1×.
    blurAlpha(shadow, std::max(1, int(std::lround(kShadowBlur * ratio))), 2);
    shadow.setDevicePixelRatio(ratio);

    m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    m_picture.setDevicePixelRatio(ratio);
    m_picture.fill(Qt::transparent);
    QPainter painter(&m_picture);
    painter.setOpacity(kShadowAlpha);
    painter.drawImage(QPointF(0, kShadowOffset), shadow);
    painter.setOpacity(1);
    painter.drawImage(QPointF(0, 0), text);
}

void SubtitleGlassTextRows::paint(QPainter& painter, QPointF origin, const std::vector<SubtitleGlassRow>& rows,
    double fontSize, double textWidth, double lineHeight)
{
    if (rows.empty())
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    Key key {rows, fontSize, textWidth, lineHeight, ratio};
    if (!(key == m_key) || m_picture.isNull()) {
        m_key = std::move(key);
        render(m_key);
    }
    painter.drawImage(origin - QPointF(kMargin, kMargin), m_picture);
}

} // namespace sonvela
