/*
 * Paints a fixed 7 x 7 filled circle. Its colour and its accessible name follow setRunning, which
 * repaints on every call.
 */
#include "ui/mainwindow/RunningIndicator.h"

#include <QPainter>

namespace sonvela {

RunningIndicator::RunningIndicator(QWidget* parent)
    : QWidget(parent)
{
    setFixedSize(7, 7);
    // Gives the widget its idle accessible name from the start.
    setRunning(false);
}

void RunningIndicator::setRunning(bool running)
{
    m_running = running;
    setAccessibleName(running ? QStringLiteral("正在翻译") : QStringLiteral("未开始翻译"));
    update();
}

void RunningIndicator::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_running ? QColor(52, 199, 89) : QColor(142, 142, 147));
    painter.drawEllipse(QRectF(rect()));
}

} // namespace sonvela
