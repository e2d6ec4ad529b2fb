/*
 * Measures and paints each line of the shown session as a stacked block: optional time stamp
 * caption, wrapped text, then an optional unfinished note, followed by a gap. sizeHint and paint
 * add the same parts in the same order with the same font, flags and width, so a measured height
 * matches what is drawn. sizeHint first asks the line list for a height cached at the current text
 * width and measures only on a miss, storing the result back; paint places each part from the top
 * of the row rectangle.
 */
#include "ui/history/SubtitleHistoryLineDelegate.h"

#include "ui/history/SubtitleHistoryLineList.h"
#include "ui/mainwindow/MainWindowStyle.h"

#include <QAbstractItemView>
#include <QPainter>

namespace sonvela {

namespace {

// Shared by measuring and painting so both wrap the text the same way.
constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

} // namespace

SubtitleHistoryLineDelegate::SubtitleHistoryLineDelegate(QAbstractItemView* view, const SubtitleHistoryLineList* lines)
    : QStyledItemDelegate(view)
    , m_view(view)
    , m_lines(lines)
{
}

QFont SubtitleHistoryLineDelegate::textFont()
{
    return MainWindowStyle::font(13);
}

int SubtitleHistoryLineDelegate::textWidth() const
{
    // The viewport width less rightInset, or 300 less it once the view is gone; at least 1 so a
    // viewport narrower than the inset still wraps. A 405 px viewport gives 400.
    return std::max(1, (m_view ? m_view->viewport()->width() : 300) - rightInset);
}

QSize SubtitleHistoryLineDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int width = textWidth();
    // Heights are kept per width: after a resize textWidth changes, the lookup misses and the line
    // is measured again.
    if (const std::optional<int> known = m_lines->cachedHeight(index.row(), width))
        return { width, *known };
    const QFontMetrics caption(MainWindowStyle::caption());
    // A box 1 << 20 px tall lets only the width limit the wrapping, so the height is what the text
    // needs.
    int height = QFontMetrics(textFont()).boundingRect(QRect(0, 0, width, 1 << 20), textFlags, index.data(SubtitleHistoryLineList::TextRole).toString()).height();
    // Parts are added in paint order. With text 40 px and caption 16 px, time stamps on and a line
    // not final: 40 + 16 + 4 + 4 + 16 + 13 = 93.
    if (m_lines->includeTimestamps())
        height += caption.height() + partSpacing;
    if (!index.data(SubtitleHistoryLineList::FinalRole).toBool())
        height += partSpacing + caption.height();
    height += blockSpacing;
    m_lines->cacheHeight(index.row(), width, height);
    return { width, height };
}

void SubtitleHistoryLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QPalette& palette = option.palette;
    // The block leaves out the right inset and the bottom gap, so the selection tint never fills
    // the space between blocks.
    const QRect block = option.rect.adjusted(0, 0, -rightInset, -blockSpacing);
    painter->save();
    if (option.state & QStyle::State_Selected)
        painter->fillRect(block, MainWindowStyle::withOpacity(palette.color(QPalette::Highlight), 0.18));
    const QFont caption = MainWindowStyle::caption();
    const QFontMetrics captionMetrics(caption);
    int y = block.top();
    const QString timestamp = index.data(SubtitleHistoryLineList::TimestampRole).toString();
    if (m_lines->includeTimestamps()) {
        painter->setFont(caption);
        painter->setPen(MainWindowStyle::secondary(palette));
        painter->drawText(QRect(block.left(), y, block.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, timestamp);
        y += captionMetrics.height() + partSpacing;
    }
    const QFont text = textFont();
    const QString line = index.data(SubtitleHistoryLineList::TextRole).toString();
    // Same font, flags and width as sizeHint, so the text takes the height that was reserved for
    // it.
    const QRect textRect = QFontMetrics(text).boundingRect(QRect(block.left(), y, block.width(), 1 << 20), textFlags, line);
    painter->setFont(text);
    painter->setPen(MainWindowStyle::primary(palette));
    painter->drawText(QRect(block.left(), y, block.width(), textRect.height()), textFlags, line);
    y += textRect.height();
    // The note stays inside the row because sizeHint added partSpacing and a caption height for
    // it.
    if (!index.data(SubtitleHistoryLineList::FinalRole).toBool()) {
        y += partSpacing;
        painter->setFont(caption);
        painter->setPen(MainWindowStyle::secondary(palette));
        painter->drawText(QRect(block.left(), y, block.width(), captionMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, unfinishedNote);
    }
    painter->restore();
}

} // namespace sonvela
