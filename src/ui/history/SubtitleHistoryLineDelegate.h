#pragma once

#include <QPointer>
#include <QStyledItemDelegate>

class QAbstractItemView;

namespace sonvela {

class SubtitleHistoryLineList;

// Draws one line of the shown session as a block: its elapsed time while time stamps are on, the text
// wrapped to the pane's width, and "未完成" under a line that is not final; 13 px between blocks.
// Heights are measured once per line and kept in the line list.
class SubtitleHistoryLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static inline const QString unfinishedNote = QStringLiteral("未完成");
    static constexpr int blockSpacing = 13;
    static constexpr int partSpacing = 4;
    static constexpr int rightInset = 5;

    SubtitleHistoryLineDelegate(QAbstractItemView* view, const SubtitleHistoryLineList* lines);

    static QFont textFont();

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int textWidth() const;

    QPointer<QAbstractItemView> m_view;
    const SubtitleHistoryLineList* m_lines;
};

} // namespace sonvela
