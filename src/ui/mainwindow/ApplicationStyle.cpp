/*
 * Wraps the style Qt chose in a proxy that, after the base style has drawn a check box indicator
 * inside a menu, outlines that box with a one-pixel line in the control edge colour. install swaps
 * the proxy in once, and it must run before the palette is set.
 */
#include "ui/mainwindow/ApplicationStyle.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QStyleOption>

namespace sonvela {

ApplicationStyle::ApplicationStyle(const QString& baseStyleName)
    : QProxyStyle(baseStyleName)
{
}

void ApplicationStyle::install()
{
    // Checking first keeps a second install from wrapping the proxy in yet another proxy.
    if (qobject_cast<ApplicationStyle*>(QApplication::style()))
        return;
    QApplication::setStyle(new ApplicationStyle(QApplication::style()->name()));
}

void ApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
    const QWidget* widget) const
{
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    if (element != PE_IndicatorCheckBox || !qobject_cast<const QMenu*>(widget))
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, false);
    // The disabled opacity dims only the added outline; the base style has already drawn its own
    // disabled box.
    painter->setOpacity(option->state & State_Enabled ? 1.0 : 0.45);
    // A one-pixel line along the box's outermost pixels, where the style draws its own edge.
    painter->setPen(QPen(MainWindowStyle::controlEdge(option->palette), 1));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
    painter->restore();
}

} // namespace sonvela
