/*
 * Divides the fixed width into equal segments and paints the track, separators, knob and labels
 * from m_current. Clicks and arrow keys find their segment through the same segmentRect. Only
 * choose both sets the index and emits activated.
 */
#include "ui/mainwindow/SegmentedPicker.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace sonvela {

SegmentedPicker::SegmentedPicker(const QStringList& items, int width, const QString& accessibleName, QWidget* parent)
    : QWidget(parent)
    , m_items(items)
{
    setFixedSize(width, 24);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    setFont(MainWindowStyle::font(12));
}

void SegmentedPicker::setCurrentIndex(int index)
{
    // Any index outside the items, and every index when there are none, clears the choice to -1.
    const int value = index >= 0 && index < count() ? index : -1;
    if (value == m_current)
        return;
    m_current = value;
    update();
}

QRect SegmentedPicker::segmentRect(int index) const
{
    if (count() == 0)
        return {};
    const double segment = static_cast<double>(width()) / count();
    // Rounding each edge lets neighbouring segments meet with no gap and puts the last right edge
    // at the width. For example, a width of 100 with 3 items gives 0–33, 33–67 and 67–100.
    const int left = static_cast<int>(std::lround(index * segment));
    const int right = static_cast<int>(std::lround((index + 1) * segment));
    return { left, 0, right - left, height() };
}

void SegmentedPicker::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QColor primary = MainWindowStyle::primary(palette());
    MainWindowStyle::drawRoundedSurface(painter, QRectF(rect()), 6, MainWindowStyle::quaternaryLabel(palette()),
        MainWindowStyle::withOpacity(primary, 0.06), 0.7);
    for (int index = 1; index < count(); ++index) {
        // No separator is drawn on either side of the chosen segment, where the knob sits.
        if (index == m_current || index - 1 == m_current)
            continue;
        const int x = segmentRect(index).left();
        painter.fillRect(QRectF(x - 0.5, 5, 1, height() - 10), MainWindowStyle::withOpacity(primary, 0.15));
    }
    if (m_current >= 0) {
        // The knob is inset 2 px inside its segment.
        const QRectF knob = QRectF(segmentRect(m_current)).adjusted(2, 2, -2, -2);
        MainWindowStyle::drawRoundedSurface(painter, knob, 5, MainWindowStyle::selectedControl(palette()),
            MainWindowStyle::withOpacity(Qt::black, 0.08), 0.5);
    }
    for (int index = 0; index < count(); ++index) {
        QFont font = this->font();
        font.setWeight(index == m_current ? QFont::Medium : QFont::Normal);
        painter.setFont(font);
        painter.setPen(index == m_current ? primary : MainWindowStyle::withOpacity(primary, 0.75));
        painter.drawText(segmentRect(index), Qt::AlignCenter, m_items[index]);
    }
}

void SegmentedPicker::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    for (int index = 0; index < count(); ++index) {
        // A left click outside every segment chooses nothing and is not passed on.
        if (segmentRect(index).contains(event->position().toPoint())) {
            choose(index);
            return;
        }
    }
}

void SegmentedPicker::keyPressEvent(QKeyEvent* event)
{
    // With nothing chosen, Left is passed on and Right chooses the first segment. At either end,
    // the arrow key that would go past the end is passed on.
    if (event->key() == Qt::Key_Left && m_current > 0)
        choose(m_current - 1);
    else if (event->key() == Qt::Key_Right && m_current + 1 < count())
        choose(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}

void SegmentedPicker::choose(int index)
{
    // A click on the segment already chosen still emits activated, although setCurrentIndex
    // changes nothing.
    setCurrentIndex(index);
    emit activated(index);
}

} // namespace sonvela
