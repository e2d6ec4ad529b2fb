#pragma once

#include <QStyledItemDelegate>

namespace sonvela {

// Draws one row of the history window's session list: the title (with a green dot while the session
// records), its start time, and its languages with the number of lines, on a faint rounded plate when
// the row is selected. Every row has the same height.
class SubtitleHistorySessionDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int inset = 10;
    static constexpr int lineSpacing = 5;
    static constexpr double cornerRadius = 9;
    static constexpr int dotSide = 5;

    using QStyledItemDelegate::QStyledItemDelegate;

    static QFont titleFont();
    static QColor recordingDot();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace sonvela
