/*
 * Paints a 1 px line in the primary colour at 12 % of its opacity. The line stretches across its
 * layout's width.
 */
#include "ui/mainwindow/SettingsDivider.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>

namespace sonvela {

SettingsDivider::SettingsDivider(QWidget* parent)
    : QWidget(parent)
{
    setFixedHeight(1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void SettingsDivider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.12));
}

} // namespace sonvela
