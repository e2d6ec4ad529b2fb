#pragma once

#include <QStringList>
#include <QWidget>

namespace sonvela {

// A segmented picker of the settings pages: equal segments in a rounded track, the chosen one on a
// raised knob in the primary colour's weight. A click or the left/right keys choose a segment and emit
// activated(index); setCurrentIndex does not emit. Drawn at 0.45 opacity while disabled.
class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    SegmentedPicker(const QStringList& items, int width, const QString& accessibleName, QWidget* parent = nullptr);

    int count() const { return static_cast<int>(m_items.size()); }
    QString itemText(int index) const { return m_items.value(index); }
    // -1 while nothing is chosen.
    int currentIndex() const { return m_current; }
    void setCurrentIndex(int index);
    // The segment's rectangle in the picker.
    QRect segmentRect(int index) const;

    QSize sizeHint() const override { return { width(), 24 }; }
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void activated(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);

    QStringList m_items;
    int m_current = -1;
};

} // namespace sonvela
