/*
 * Draws the start/stop button from one running flag. setRunning stores the flag, swaps the
 * accessible name and repaints; symbol() and paintEvent both read the same flag.
 */
#include "ui/mainwindow/StartButton.h"

#include "ui/mainwindow/MainWindowStyle.h"

#include <QPainter>
#include <QPainterPath>

namespace sonvela {

StartButton::StartButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setFixedSize(44, 44);
    setFocusPolicy(Qt::TabFocus);
    // Called here rather than left to the member default so that the accessible name is set from
    // the start.
    setRunning(false);
}

void StartButton::setRunning(bool running)
{
    m_running = running;
    setAccessibleName(running ? QStringLiteral("停止翻译") : QStringLiteral("开始翻译"));
    update();
}

QString StartButton::symbol() const
{
    return m_running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
}

void StartButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    QPainterPath square;
    square.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(square, MainWindowStyle::withOpacity(MainWindowStyle::primary(palette()), 0.88));

    // The symbol, sized like a 17 px medium glyph.
    const QPointF centre = QRectF(rect()).center();
    QPainterPath symbol;
    if (m_running) {
        symbol.addRoundedRect(QRectF(centre.x() - 6.5, centre.y() - 6.5, 13, 13), 2, 2);
    } else {
        // The play triangle has its apex 8 px right of centre and its base 5 px left and 15 px
        // tall; on the 44 px button its points are (17, 14.5), (30, 22) and (17, 29.5).
        symbol.moveTo(centre.x() - 5, centre.y() - 7.5);
        symbol.lineTo(centre.x() + 8, centre.y());
        symbol.lineTo(centre.x() - 5, centre.y() + 7.5);
        symbol.closeSubpath();
    }
    painter.fillPath(symbol, MainWindowStyle::controlBackground(palette()));
}

} // namespace sonvela
