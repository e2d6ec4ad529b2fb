/*
 * Builds the halo window: a frameless, input-transparent top-level widget grown by the margin
 * round the panel frame, whose one child edge widget fills it. The edge is resized on every resize
 * and fed the halo state's dragging flag and override whenever the state announces a change.
 * Without compositing, the window is cut to the band between two rounded rectangles round the lit
 * rectangle and a backdrop is painted there. With compositing, the cut is undone and the window
 * paints nothing itself.
 */
#include "ui/overlay/SubtitleAdjustmentHaloPanel.h"

#include "platform/x11/X11WindowHints.h"
#include "ui/overlay/SubtitleAdjustmentEdge.h"
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"
#include "ui/overlay/SubtitleAdjustmentHaloState.h"
#include "ui/overlay/SubtitleWindowOutline.h"

#include <QPainter>
#include <QWindow>

#include <algorithm>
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
    // Each of x, y, width and height is rounded to whole pixels on its own: a panel at (100.4, 50)
    // sized 300 × 80 gives a frame at (72.4, 22) sized 356 × 136, placed at (72, 22).
    setGeometry(int(std::lround(frame.x())), int(std::lround(frame.y())), int(std::lround(frame.width())),
        int(std::lround(frame.height())));
    m_edge->setReduceMotion(reduceMotion);
    m_edge->setGeometry(rect());
    // The edge learns the state only through this connection, so the dragging flag and override
    // reach it at the first change, not at construction.
    connect(m_motion, &SubtitleAdjustmentHaloState::changed, this, [this] {
        m_edge->setDragging(m_motion->dragging());
        m_edge->setReducedMotionOverride(m_motion->reducedMotionOverride());
    });
    // The native window is made now so that windowHandle() has a window to carry the
    // input-transparent flag and the all-desktops hint before the first show.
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
    // The outline depends on the window's size, so every resize recomputes it and re-applies the
    // cut.
    refreshOutline();
}

QRegion SubtitleAdjustmentHaloPanel::litOutline() const
{
    using SubtitleAdjustmentEdgeField::cornerRadius;
    // The lit rectangle is the window inset by the rounded margin (28), which is the panel's
    // outline; below 60 on either side the light draws nothing, so the band is empty.
    const int inset = int(std::lround(margin));
    const QRect lit = rect().adjusted(inset, inset, -inset, -inset);
    if (lit.width() < SubtitleAdjustmentEdgeField::minimumLitSide || lit.height() < SubtitleAdjustmentEdgeField::minimumLitSide)
        return {};
    // The light follows the lit rectangle's rounded outline, reaching so far out and so far in.
    const int outward = int(std::ceil(SubtitleAdjustmentEdgeField::outwardReach));
    // Rounding the outward reach up and the inward reach down keeps the band at least as wide as
    // the light: about 23.07 becomes 24, about 8.72 becomes 8.
    const int inward = int(std::floor(SubtitleAdjustmentEdgeField::inwardReach));
    // The outer radius grows with the rectangle (12 + 24 = 36) so its curve stays concentric with
    // the light's 12-point corners; the inner one shrinks to 12 − 8 = 4, never below 0.
    const QRegion outer = SubtitleWindowOutline::roundedRect(lit.adjusted(-outward, -outward, outward, outward), cornerRadius + outward);
    const QRegion inner = SubtitleWindowOutline::roundedRect(lit.adjusted(inward, inward, -inward, -inward), std::max(0.0, cornerRadius - inward));
    return outer.subtracted(inner);
}

void SubtitleAdjustmentHaloPanel::setComposited(bool composited)
{
    // Setting the same value again neither re-cuts nor repaints.
    if (composited == m_composited)
        return;
    m_composited = composited;
    refreshOutline();
    update();
}

void SubtitleAdjustmentHaloPanel::refreshOutline()
{
    // A composited screen blends the translucent pixels, so the full window shape is restored and
    // the stored band cleared; otherwise the window is cut to the lit band.
    if (m_composited) {
        m_outline = QRegion();
        SubtitleWindowOutline::restore(*this);
        return;
    }
    m_outline = litOutline();
    SubtitleWindowOutline::cut(*this, m_outline);
}

void SubtitleAdjustmentHaloPanel::paintEvent(QPaintEvent*)
{
    // With compositing the edge child does all the drawing; without it, the backdrop fills the cut
    // band so the light has a solid colour beneath.
    if (m_composited)
        return;
    QPainter painter(this);
    SubtitleWindowOutline::paintBackdrop(painter, m_outline);
}

} // namespace sonvela
