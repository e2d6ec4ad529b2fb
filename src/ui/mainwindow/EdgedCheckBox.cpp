#include "ui/mainwindow/EdgedCheckBox.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace sonvela {

EdgedCheckBox::EdgedCheckBox(const QString& text, QWidget* parent)
    : QCheckBox(text, parent)
{
}

QRect EdgedCheckBox::boxRect() const
{
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, this);
}

void EdgedCheckBox::paintEvent(QPaintEvent* event)
{
    QCheckBox::paintEvent(event);
    QPainter painter(this);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    // A one-pixel line along the box's outermost pixels, where the style draws its own edge.
    painter.setPen(QPen(MainWindowStyle::controlEdge(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(boxRect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

} // namespace sonvela
