/*
 * A small top-level window sits over the status indicator. Its click target always fills it. While
 * the screen composites, it paints nothing and stays clear. Otherwise its window is cut to the
 * indicator's round outline, and it paints a backdrop and then renders the widget that
 * `setBeneath` supplies at the matching offset.
 */
#include "ui/overlay/SubtitleStatusClickPanel.h"

#include "platform/x11/X11WindowHints.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"
#include "ui/overlay/SubtitleWindowOutline.h"

#include <QPainter>
#include <QWindow>

#include <algorithm>

namespace sonvela {

SubtitleStatusClickPanel::SubtitleStatusClickPanel(SubtitleStatusClickTarget* target)
    : QWidget(nullptr,
          Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
              | Qt::WindowDoesNotAcceptFocus
              | Qt::NoDropShadowWindowHint)
    , m_target(target)
{
    setObjectName(QStringLiteral("SubtitleStatusClickPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    // A placeholder size until the subtitle panel places it.
    setGeometry(0, 0, 24, 24);
    // As a Qt child the target is deleted with this panel.
    m_target->setParent(this);
    m_target->setGeometry(rect());
    // The native window must exist for `windowHandle()` to return one before the desktop hint is
    // set.
    create();
    if (QWindow* window = windowHandle())
        X11WindowHints::showOnAllDesktops(*window);
}

void SubtitleStatusClickPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_target->setGeometry(rect());
    refreshOutline();
}

void SubtitleStatusClickPanel::setBeneath(std::function<QWidget*()> beneath)
{
    m_beneath = std::move(beneath);
}

void SubtitleStatusClickPanel::setComposited(bool composited)
{
    // A repeated value leaves the outline and the paint alone.
    if (composited == m_composited)
        return;
    m_composited = composited;
    refreshOutline();
    update();
}

void SubtitleStatusClickPanel::beneathChanged()
{
    if (!m_composited && isVisible())
        update();
}

QRegion SubtitleStatusClickPanel::outline() const
{
    // A 24 × 24 panel gives a circle of radius 12; a 40 × 24 panel gives a capsule with radius 12.
    return SubtitleWindowOutline::roundedRect(rect(), std::min(width(), height()) / 2.0);
}

void SubtitleStatusClickPanel::refreshOutline()
{
    if (m_composited)
        SubtitleWindowOutline::restore(*this);
    else
        SubtitleWindowOutline::cut(*this, outline());
}

void SubtitleStatusClickPanel::paintEvent(QPaintEvent*)
{
    if (m_composited)
        return;
    QPainter painter(this);
    SubtitleWindowOutline::paintBackdrop(painter, outline());
    QWidget* beneath = m_beneath ? m_beneath() : nullptr;
    if (!beneath || !beneath->isVisible())
        return;
    // The indicator where it lies on the screen, seen from this window.
    const QPoint offset = beneath->mapToGlobal(QPoint(0, 0)) - mapToGlobal(QPoint(0, 0));
    beneath->render(&painter, offset, QRegion(), QWidget::DrawChildren);
}

} // namespace sonvela
