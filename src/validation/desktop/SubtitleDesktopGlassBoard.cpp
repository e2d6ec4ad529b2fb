/*
 * Paints the glass board: a centred title, then the eight activity states on a grid four columns
 * wide. For each state, a `SubtitleRingMotion` is sampled once, and the sample is drawn by
 * `SubtitleCrystalFace` twice: enlarged, then at real size beside the name. The widget is
 * translucent, so only what it draws covers the backdrop below.
 */
#include "validation/desktop/SubtitleDesktopGlassBoard.h"

#include "core/health/TranslationActivityState.h"
#include "ui/overlay/SubtitleCrystalFace.h"
#include "ui/statusmotion/SubtitleRingMotion.h"

#include <QFontMetricsF>
#include <QPainter>

namespace sonvela {

namespace {

// The order sets each state's cell: the column is index % 4 and the row is index / 4, so the eight
// entries fill two rows.
const std::vector<std::pair<TranslationActivityState, QString>> kStates = {
    { TranslationActivityState::idle, QStringLiteral("idle") },
    { TranslationActivityState::connecting, QStringLiteral("connecting") },
    { TranslationActivityState::waiting, QStringLiteral("waiting") },
    { TranslationActivityState::receiving, QStringLiteral("receiving") },
    { TranslationActivityState::paused, QStringLiteral("paused") },
    { TranslationActivityState::stalled, QStringLiteral("stalled") },
    { TranslationActivityState::restricted, QStringLiteral("restricted") },
    { TranslationActivityState::failed, QStringLiteral("failed") },
};

} // namespace

SubtitleDesktopGlassBoard::SubtitleDesktopGlassBoard(bool dark, QWidget* parent)
    : QWidget(parent)
    , m_dark(dark)
{
    // No background is filled, so the window shows the backdrop through everywhere nothing is
    // drawn.
    setAttribute(Qt::WA_TranslucentBackground);
}

void SubtitleDesktopGlassBoard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Nearly opaque text, white at alpha 230 on dark backgrounds and black at alpha 217 on light
    // ones.
    const QColor foreground = m_dark ? QColor(255, 255, 255, 230) : QColor(0, 0, 0, 217);
    painter.setPen(foreground);

    // The title, 12 pt from the top, centred.
    QFont titleFont = font();
    titleFont.setPixelSize(13);
    painter.setFont(titleFont);
    const QFontMetricsF titleMetrics(titleFont);
    double y = 12;
    painter.drawText(QRectF(0, y, width(), titleMetrics.height()), Qt::AlignHCenter | Qt::AlignTop, title);
    // The grid starts 8 pt below the title's line height.
    y += titleMetrics.height() + 8;

    // Four equal columns, rows 12 pt apart: the face at magnification 3, below it the real-size face and
    // the state's name.
    QFont nameFont = font();
    nameFont.setPixelSize(11);
    const QFontMetricsF nameMetrics(nameFont);
    const double column = width() / 4.0;
    // A cell holds the enlarged face (3 × side), a 2 pt gap, and the real-size row, which is one
    // side high.
    const double cellHeight = 3 * SubtitleCrystalFace::side + 2 + SubtitleCrystalFace::side;
    for (std::size_t index = 0; index < kStates.size(); ++index) {
        const auto& [state, name] = kStates[index];
        // A fresh motion at the same phase and the same fixed advance gives an identical frame on
        // every paint.
        SubtitleRingMotion motion(state, 17);
        motion.advance(0.7);
        const SubtitleRingSample sample = motion.sample();
        // For example, a 720 pt wide board has 180 pt columns; index 5 lands in column 1, centred
        // at 270, on the second row.
        const double centreX = column * (double(index % 4) + 0.5);
        const double top = y + double(index / 4) * (cellHeight + 12);
        // The enlarged face is 3 × side wide, so shifting left by 1.5 × side centres it on the
        // column.
        SubtitleCrystalFace::paint(painter, sample, 3, QPointF(centreX - 1.5 * SubtitleCrystalFace::side, top));
        const double nameWidth = nameMetrics.horizontalAdvance(name);
        // The small face, an 8 pt gap and the name are centred on the column as one row.
        const double rowWidth = SubtitleCrystalFace::side + 8 + nameWidth;
        const double rowTop = top + 3 * SubtitleCrystalFace::side + 2;
        const double left = centreX - rowWidth / 2;
        SubtitleCrystalFace::paint(painter, sample, 1, QPointF(left, rowTop));
        // Font and pen are set again after each face is painted, so the name always uses the name
        // font and the foreground colour.
        painter.setFont(nameFont);
        painter.setPen(foreground);
        // One extra point of width keeps a fractional advance from clipping the last glyph.
        painter.drawText(QRectF(left + SubtitleCrystalFace::side + 8, rowTop, nameWidth + 1, SubtitleCrystalFace::side),
            Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, name);
    }
}

} // namespace sonvela
