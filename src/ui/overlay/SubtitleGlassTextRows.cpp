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

// Draws one row in `color` scaled by the row's alphas, its line box at (0, top).
void drawRow(QPainter& painter, const QString& text, int64_t confirmedCharacters, double rowOpacity, double fontSize,
    double textWidth, double lineHeight, double top, QColor color)
{
    const QFont font = SubtitleFonts::rowFont(fontSize);
    // Measured over the family list, so a row's baseline does not move with the scripts in it.
    const QtTextTypesetter::LineMetrics metrics = SubtitleFonts::rowMetrics(fontSize);
    const double baselineInRow = (lineHeight - (metrics.ascent + metrics.descent)) / 2 + metrics.ascent;
    const int confirmedLength = int(TextMeasures::firstCharacters(text, int(std::min<int64_t>(confirmedCharacters, INT32_MAX))).size());
    QTextLayout layout(text, font, painter.device());
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    QColor confirmed = color;
    confirmed.setAlphaF(float(color.alphaF() * std::clamp(rowOpacity, 0.0, 1.0)));
    QColor rest = color;
    rest.setAlphaF(float(color.alphaF() * kUnconfirmedAlpha * std::clamp(rowOpacity, 0.0, 1.0)));
    QTextLayout::FormatRange confirmedRange;
    confirmedRange.start = 0;
    confirmedRange.length = confirmedLength;
    confirmedRange.format.setForeground(confirmed);
    QTextLayout::FormatRange restRange;
    restRange.start = confirmedLength;
    restRange.length = int(text.size()) - confirmedLength;
    restRange.format.setForeground(rest);
    layout.setFormats({confirmedRange, restRange});
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (line.isValid()) {
        line.setNumColumns(int(text.size()));
        line.setPosition(QPointF(0, top + baselineInRow - line.ascent()));
    }
    layout.endLayout();
    painter.save();
    painter.setClipRect(QRectF(0, top, textWidth, lineHeight), Qt::IntersectClip);
    layout.draw(&painter, QPointF(0, 0));
    painter.restore();
}

// The coverage (alpha) of a premultiplied ARGB image as an 8-bit alpha image of the same size.
QImage alphaOf(const QImage& image)
{
    QImage alpha(image.size(), QImage::Format_Alpha8);
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const uint32_t*>(image.constScanLine(y));
        uchar* out = alpha.scanLine(y);
        for (int x = 0; x < image.width(); ++x)
            out[x] = uchar(in[x] >> 24);
    }
    return alpha;
}

} // namespace

QImage SubtitleGlassTextRows::render(const Key& key)
{
    const double ratio = key.pixelRatio;
    const double top = key.pixelOffset / ratio;
    const QSizeF logical(std::max(key.textWidth, 1.0) + 2 * kMargin, key.lineHeight + 2 * kMargin);
    const QSize pixels(int(std::ceil(logical.width() * ratio)), int(std::ceil(logical.height() * ratio)) + 1);

    QImage text(pixels, QImage::Format_ARGB32_Premultiplied);
    text.setDevicePixelRatio(ratio);
    text.fill(Qt::transparent);
    {
        QPainter painter(&text);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.translate(kMargin, kMargin);
        drawRow(painter, key.text, key.confirmedCharacters, key.opacity, key.fontSize, key.textWidth, key.lineHeight,
            top, Qt::white);
    }
    // The shadow is the text's own coverage, softened and darkened, drawn 0.4 pt lower.
    QImage shadow = alphaOf(text);
    // Two 3-tap passes: a Gaussian of about 1.15 px, the shadow's radius at 1×.
    blurAlpha(shadow, std::max(1, int(std::lround(kShadowBlur * ratio))), 2);
    shadow.setDevicePixelRatio(ratio);

    QImage picture(pixels, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(ratio);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setOpacity(kShadowAlpha);
    painter.drawImage(QPointF(0, kShadowOffset), shadow);
    painter.setOpacity(1);
    painter.drawImage(QPointF(0, 0), text);
    return picture;
}

void SubtitleGlassTextRows::paint(QPainter& painter, QPointF origin, const std::vector<SubtitleGlassRow>& rows,
    double fontSize, double textWidth, double lineHeight)
{
    if (rows.empty())
        return;
    const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Rows keep their pictures when they only move to another row slot by whole device pixels (a new line
    // pushing the others up): each picture is matched by what it shows, wherever it was.
    std::vector<Picture> pictures;
    pictures.reserve(rows.size());
    std::vector<double> wholePixels;
    wholePixels.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const double offset = double(i) * lineHeight * ratio;
        const double whole = std::floor(offset);
        const SubtitleGlassRow& row = rows[i];
        Key key {row.text, row.confirmedCharacters, row.opacity, fontSize, textWidth, lineHeight, ratio, offset - whole};
        const auto kept = std::find_if(m_pictures.begin(), m_pictures.end(),
            [&key](const Picture& picture) { return !picture.image.isNull() && picture.key == key; });
        if (kept != m_pictures.end()) {
            pictures.push_back(std::move(*kept));
            kept->image = QImage();
        } else {
            QImage image = render(key);
            pictures.push_back({std::move(key), std::move(image)});
        }
        wholePixels.push_back(whole);
    }
    m_pictures = std::move(pictures);
    const QPointF topLeft = origin - QPointF(kMargin, kMargin);
    for (size_t i = 0; i < m_pictures.size(); ++i)
        painter.drawImage(topLeft + QPointF(0, wholePixels[i] / ratio), m_pictures[i].image);
}

} // namespace sonvela
