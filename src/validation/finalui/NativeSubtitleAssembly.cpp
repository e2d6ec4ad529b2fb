/*
 * Lays out and paints one ring face beside a glass text bubble, plus the backdrops and labels used
 * in final-interface renders. idealSize() and paint() share rowLineHeight() and the same insets
 * and gap, so a painted assembly fills exactly its reported size. paint() hands the glass to
 * m_surface and the text to m_textRows; both live in the object between calls.
 * NativeValidationScene fills the backdrops. NativeLabel builds label fonts from one cached
 * typesetter per weight and measures them on the subtitle measuring device.
 */
#include "validation/finalui/NativeSubtitleAssembly.h"

#include "platform/text/QtTextTypesetter.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/overlay/SubtitleFonts.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <map>

namespace sonvela {

namespace {

constexpr double kFontSize = 15;
constexpr double kFaceGap = 6;
constexpr double kTextInsetX = 8;
constexpr double kTextInsetY = 4;
constexpr double kGlassOpacity = 0.72;

} // namespace

double NativeSubtitleAssembly::rowLineHeight()
{
    const QtTextTypesetter::LineMetrics metrics = SubtitleFonts::lineMetrics(kFontSize);
    // The +2 adds room between rows, e.g. ascent 14.2 and descent 3.6 with no leading: ceil(17.8)
    // = 18, plus 2 gives 20.
    return std::ceil(metrics.leading + metrics.ascent + metrics.descent) + 2;
}

double NativeSubtitleAssembly::textWidth(const std::vector<SubtitleGlassRow>& rows)
{
    double widest = 0;
    for (const SubtitleGlassRow& row : rows)
        widest = std::max(widest, row.width);
    return widest;
}

QSizeF NativeSubtitleAssembly::idealSize(const Content& content)
{
    const double lineHeight = rowLineHeight();
    // The face's bottom edge when it is centred on the first row and pushed down 4 points, e.g.
    // side 24 and line height 20: 24 − 2 + 4 = 26.
    const double faceHeight = SubtitleCrystalFace::side + (lineHeight - SubtitleCrystalFace::side) * 0.5 + 4;
    const double blockWidth = textWidth(content.rows) + 2 * kTextInsetX;
    // E.g. three rows at 20 give 3 × 20 + 8 = 68, so the height is max(26, 68) = 68. With no rows
    // the block is only the 8 points of padding, and the face height decides.
    const double blockHeight = double(content.rows.size()) * lineHeight + 2 * kTextInsetY;
    return {SubtitleCrystalFace::side + kFaceGap + blockWidth, std::max(faceHeight, blockHeight)};
}

void NativeSubtitleAssembly::paint(QPainter& painter, const Content& content)
{
    const double lineHeight = rowLineHeight();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The face level with the middle of the first text row.
    SubtitleCrystalFace::paint(painter, content.sample, 1, QPointF(0, (lineHeight - SubtitleCrystalFace::side) * 0.5 + 4));
    const QPointF block(SubtitleCrystalFace::side + kFaceGap, 0);
    std::vector<double> widths;
    widths.reserve(content.rows.size());
    for (const SubtitleGlassRow& row : content.rows)
        widths.push_back(row.width);
    // The glass gets backgroundSize apart from the row widths, so it can lag behind text that has
    // already changed.
    m_surface.paint(painter, block, content.backgroundSize, widths, lineHeight, kGlassOpacity, content.glint);
    // The text's width limit is the widest row, the same value idealSize() pads by kTextInsetX on
    // each side.
    m_textRows.paint(painter, block + QPointF(kTextInsetX, kTextInsetY), content.rows, kFontSize, textWidth(content.rows),
        lineHeight);
    painter.restore();
}

namespace NativeValidationScene {

void paint(QPainter& painter, int scene, QSizeF size)
{
    const QRectF area(QPointF(0, 0), size);
    painter.save();
    if (scene == 0) {
        painter.fillRect(area, QColor::fromRgbF(0.93f, 0.94f, 0.94f));
    } else if (scene == 1) {
        painter.fillRect(area, QColor::fromRgbF(0.04f, 0.07f, 0.10f));
    } else {
        // From the bottom-leading corner to the top-trailing one.
        QLinearGradient gradient(QPointF(0, size.height()), QPointF(size.width(), 0));
        gradient.setColorAt(0, QColor::fromRgbF(0.70f, 0.54f, 0.46f));
        gradient.setColorAt(1.0 / 3, QColor::fromRgbF(0.52f, 0.69f, 0.72f));
        gradient.setColorAt(2.0 / 3, QColor::fromRgbF(0.16f, 0.27f, 0.31f));
        gradient.setColorAt(1, QColor::fromRgbF(0.75f, 0.79f, 0.70f));
        painter.fillRect(area, gradient);
        QColor white(Qt::white);
        white.setAlphaF(0.35f);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(white, 1.3));
        const int width = int(size.width());
        // Lines start 80 points left of the area and continue until 120 past its right edge, every
        // 43 points. Each one slants 65 points to the right from bottom to top, so the slanted
        // lines also cover both corners.
        for (int x = -80; x < width + 120; x += 43)
            painter.drawLine(QPointF(x, size.height()), QPointF(x + 65, 0));
    }
    painter.restore();
}

} // namespace NativeValidationScene

namespace NativeLabel {

QFont font(double size, QFont::Weight weight)
{
    // One typesetter per weight, made once.
    static std::map<int, QtTextTypesetter> typesetters;
    // Keyed by the weight as an int. A typesetter is created on the first request for that weight
    // and reused afterwards.
    auto found = typesetters.find(int(weight));
    if (found == typesetters.end())
        found = typesetters.emplace(int(weight), QtTextTypesetter(QtTextTypesetter::defaultFamilies(), weight)).first;
    return found->second.font(size);
}

QSizeF size(const QString& text, const QFont& font)
{
    // Measured on the subtitle measuring device, so label sizes do not depend on the painter's
    // device.
    const QFontMetricsF metrics(font, SubtitleFonts::measuringDevice());
    return {metrics.horizontalAdvance(text), metrics.height()};
}

QSizeF draw(QPainter& painter, QPointF topLeft, const QString& text, const QFont& font, const QColor& color)
{
    const QSizeF extent = size(text, font);
    painter.save();
    painter.setFont(font);
    painter.setPen(color);
    const QFontMetricsF metrics(font, SubtitleFonts::measuringDevice());
    // drawText takes the baseline, so the ascent is added to turn the top-left corner into a
    // baseline point.
    painter.drawText(QPointF(topLeft.x(), topLeft.y() + metrics.ascent()), text);
    painter.restore();
    return extent;
}

QColor grey()
{
    return QColor(142, 142, 147);
}

} // namespace NativeLabel

} // namespace sonvela
