/*
 * Holds settings rows in one vertical column and paints the rounded card behind them; addRow only
 * appends to that column.
 */
#include "ui/mainwindow/SettingsSurface.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>
#include <QVBoxLayout>

namespace sonvela {

SettingsSurface::SettingsSurface(QWidget* parent)
    : QWidget(parent)
    , m_rows(new QVBoxLayout(this))
{
    m_rows->setContentsMargins(10, 0, 10, 0);
    m_rows->setSpacing(0);
}

void SettingsSurface::addRow(QWidget* row)
{
    m_rows->addWidget(row);
}

void SettingsSurface::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The card fills the whole widget, so every row sits on it; the border is the primary colour
    // at 8 % opacity, 0.7 px wide.
    MainWindowStyle::drawRoundedSurface(painter, QRectF(rect()), 10, MainWindowStyle::controlBackground(palette()),
        MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.08), 0.7);
}

} // namespace sonvela
