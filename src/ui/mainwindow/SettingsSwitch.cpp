/*
 * Paints the settings switch from its checked, down and enabled states. The button base class
 * supplies toggling and the clicked signal, so the constructor only makes the switch checkable,
 * reachable by Tab and fixed in size.
 */
#include "ui/mainwindow/SettingsSwitch.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace sonvela {

SettingsSwitch::SettingsSwitch(const QString& accessibleName, QWidget* parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setAccessibleName(accessibleName);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SettingsSwitch::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    // The half-pixel inset keeps the 1 px edge stroke inside the widget; at the 34 x 20 hint the
    // track is 33 x 19 with radius 9.5, a full capsule.
    const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = track.height() / 2;
    const QColor primary = MainWindowStyle::primary(palette());
    QPainterPath capsule;
    capsule.addRoundedRect(track, radius, radius);
    painter.fillPath(capsule, isChecked() ? primary : MainWindowStyle::withOpacity(primary, 0.16));
    if (isDown())
        painter.fillPath(capsule, MainWindowStyle::withOpacity(primary, 0.08));
    // The faint track alone all but vanishes on the settings surface: while off, an edge marks the switch.
    if (!isChecked())
        painter.strokePath(capsule, QPen(MainWindowStyle::controlEdge(palette()), 1));

    const double knobDiameter = track.height() - 4;
    // The knob is 4 px less than the track height, with 2 px clearance: 15 px wide, at x 2.5 while
    // off and 33.5 - 2 - 15 = 16.5 while on.
    const double knobX = isChecked() ? track.right() - 2 - knobDiameter : track.left() + 2;
    const QRectF knob(knobX, track.top() + 2, knobDiameter, knobDiameter);
    painter.setPen(QPen(MainWindowStyle::withOpacity(Qt::black, 0.12), 0.5));
    painter.setBrush(MainWindowStyle::controlBackground(palette()));
    painter.drawEllipse(knob);
}

} // namespace sonvela
