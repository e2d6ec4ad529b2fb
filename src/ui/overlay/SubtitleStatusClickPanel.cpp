#include "ui/overlay/SubtitleStatusClickPanel.h"

#include "platform/x11/X11WindowHints.h"
#include "ui/overlay/SubtitleStatusClickTarget.h"

#include <QWindow>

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
    setGeometry(0, 0, 24, 24);
    m_target->setParent(this);
    m_target->setGeometry(rect());
    create();
    if (QWindow* window = windowHandle())
        X11WindowHints::showOnAllDesktops(*window);
}

void SubtitleStatusClickPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_target->setGeometry(rect());
}

} // namespace sonvela
