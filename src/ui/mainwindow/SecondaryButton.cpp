/*
 * Sizes and paints a flat button from its text and font. QAbstractButton supplies the clicks and
 * the pressed state, which switches the fill.
 */
#include "ui/mainwindow/SecondaryButton.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QFontMetrics>
#include <QPainter>

namespace sonvela {

SecondaryButton::SecondaryButton(const QString& title, QWidget* parent)
    : QAbstractButton(parent)
{
    setText(title);
    setFont(MainWindowStyle::font(12));
    // Takes focus by Tab only, so a click leaves the focus where it was.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SecondaryButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The text's advance plus 9 px on each side; at least 27 px tall, even with a small font.
    return { metrics.horizontalAdvance(text()) + 18, std::max(27, metrics.height()) };
}

void SecondaryButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The opacity dims the surface and the label alike.
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QColor fill = isDown() ? MainWindowStyle::quaternaryLabel(palette()) : MainWindowStyle::controlBackground(palette());
    MainWindowStyle::drawRoundedSurface(painter, QRectF(rect()), 7, fill,
        MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.10), 0.7);
    painter.setPen(MainWindowStyle::primary(palette()));
    painter.setFont(font());
    painter.drawText(rect().adjusted(9, 0, -9, 0), Qt::AlignCenter, text());
}

} // namespace sonvela
