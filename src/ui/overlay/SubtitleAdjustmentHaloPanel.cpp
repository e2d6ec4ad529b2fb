#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"

#include "platform/x11/X11WindowHints.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentHaloState.h"

#include <QWindow>

#include <cmath>

namespace sonvela {

SubtitleAdjustmentHaloPanel::SubtitleAdjustmentHaloPanel(const QRectF& panelFrame, bool reduceMotion)
    : QWidget(nullptr,
          Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint
              | Qt::WindowDoesNotAcceptFocus
              | Qt::NoDropShadowWindowHint | Qt::WindowTransparentForInput)
    , m_motion(new SubtitleAdjustmentHaloState(this))
    , m_edge(new SubtitleAdjustmentEdge(margin, this))
{
    setObjectName(QStringLiteral("SubtitleAdjustmentHaloPanel"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    const QRectF frame = frameAround(panelFrame);
    setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
        int(std::lround(frame.height())));
    m_edge->setReduceMotion(reduceMotion);
    m_edge->setGeometry(rect());
    connect(m_motion, &SubtitleAdjustmentHaloState::changed, this, [this] {
        m_edge->setDragging(m_motion->dragging());
        m_edge->setReducedMotionOverride(m_motion->reducedMotionOverride());
    });
    create();
    if (QWindow* window = windowHandle()) {
        window->setFlag(Qt::WindowTransparentForInput, true);
        X11WindowHints::showOnAllDesktops(*window);
    }
}

SubtitleAdjustmentHaloPanel::~SubtitleAdjustmentHaloPanel() = default;

QRectF SubtitleAdjustmentHaloPanel::frameAround(const QRectF& panelFrame)
{
    return panelFrame.adjusted(-margin, -margin, margin, margin);
}

void SubtitleAdjustmentHaloPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_edge->setGeometry(rect());
}

} // namespace sonvela
