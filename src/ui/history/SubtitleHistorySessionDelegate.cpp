/*
 * Paints each row of the session list as three lines inside an inset: the title with an optional
 * recording dot, the start time, and the languages, all elided to fit. sizeHint ignores the row's
 * data, so each row has the same height, built from the same parts paint draws. The selection
 * plate comes from the model's selected role rather than the view's selection state.
 */
#include "ui/history/SubtitleHistorySessionDelegate.h"

#include "ui/history/SubtitleHistorySessionList.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>

namespace sonvela {

QFont SubtitleHistorySessionDelegate::titleFont()
{
    return MainWindowStyle::font(11, QFont::Medium);
}

QColor SubtitleHistorySessionDelegate::recordingDot()
{
    // A fixed green, the same for every palette.
    return QColor(52, 199, 89);
}

QSize SubtitleHistorySessionDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // Two insets, the title height, two caption heights and two gaps; a 15 px title and 14 px
    // captions give 10 + 15 + 5 + 28 + 5 + 10 = 73.
    const int height = inset + QFontMetrics(titleFont()).height() + lineSpacing
        + 2 * QFontMetrics(MainWindowStyle::caption()).height() + lineSpacing + inset;
    // The row takes the width it is offered, or 0 when the offered rect has none.
    return { option.rect.width() > 0 ? option.rect.width() : 0, height };
}

void SubtitleHistorySessionDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& palette = option.palette;
    const QRect row = option.rect;
    painter->save();
    // Selection is read from the model, so the plate shows whatever the model marks selected,
    // whatever the view's own state is.
    if (index.data(SubtitleHistorySessionList::SelectedRole).toBool()) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(MainWindowStyle::withOpacity(MainWindowStyle::primary(palette), 0.08));
        painter->drawRoundedRect(QRectF(row), cornerRadius, cornerRadius);
    }
    const QRect content = row.adjusted(inset, inset, -inset, -inset);
    const QFont title = titleFont();
    const QFont caption = MainWindowStyle::caption();
    const QFontMetrics titleMetrics(title);
    const QFontMetrics captionMetrics(caption);
    int y = content.top();

    const bool recording = index.data(SubtitleHistorySessionList::RecordingRole).toBool();
    // Leaves room for the dot and a 2 px gap; a 200 px content width gives a 193 px title.
    const int titleWidth = content.width() - (recording ? 2 + dotSide : 0);
    painter->setFont(title);
    painter->setPen(MainWindowStyle::primary(palette));
    const QString titleText = titleMetrics.elidedText(index.data(SubtitleHistorySessionList::TitleRole).toString(), Qt::ElideRight, titleWidth);
    painter->drawText(QRect(content.left(), y, titleWidth, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, titleText);
    if (recording) {
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(recordingDot());
        // Centres the dot on the title line; content.right() + 1 is the content's right edge, so
        // the dot sits flush against it.
        const double dotY = y + (titleMetrics.height() - dotSide) / 2.0;
        painter->drawEllipse(QRectF(content.right() + 1 - dotSide, dotY, dotSide, dotSide));
    }
    y += titleMetrics.height() + lineSpacing;

    painter->setFont(caption);
    painter->setPen(MainWindowStyle::secondary(palette));
    painter->drawText(QRect(content.left(), y, content.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(index.data(SubtitleHistorySessionList::StartedAtRole).toString(), Qt::ElideRight, content.width()));
    y += captionMetrics.height() + lineSpacing;
    painter->drawText(QRect(content.left(), y, content.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
        captionMetrics.elidedText(index.data(SubtitleHistorySessionList::LanguagesRole).toString(), Qt::ElideRight, content.width()));
    painter->restore();
}

} // namespace sonvela
