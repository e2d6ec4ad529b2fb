/*
 * Runs the edge light as a widget. A precise timer, on only while the widget is shown and motion
 * is not reduced, reads the injected clock, calls advance and repaints only the band near the
 * edge. advance moves the pattern clock unless dragging and eases the intensity toward its target.
 * paintEvent passes the inset rectangle, the clock (0 under reduced motion) and the intensity to
 * SubtitleAdjustmentEdgeField::draw.
 */
#include "ui/overlay/SubtitleAdjustmentEdge.h"

#include "core/base/Uptime.h"
#include "ui/overlay/SubtitleAdjustmentEdgeField.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace sonvela {

namespace {

constexpr int kEdgeFrameIntervalMs = 34; // at most 30 frames a second
// Caps one step in seconds, so a long gap between frames moves the pattern at most 0.08 s.
constexpr double kLongestStep = 0.08;
constexpr double kRestingIntensity = 0.35;
constexpr double kDraggingIntensity = 0.266;
// Easing time in seconds: one 34 ms step closes 1 − e^(−0.034/0.16) ≈ 19% of the gap to the
// target.
constexpr double kIntensityTimeConstant = 0.16;

} // namespace

SubtitleAdjustmentEdge::SubtitleAdjustmentEdge(double drawingInset, QWidget* parent, Clock clock)
    : QWidget(parent)
    , m_drawingInset(drawingInset)
    , m_clock(clock ? std::move(clock) : Clock(systemUptime))
{
    setObjectName(QStringLiteral("SubtitleAdjustmentEdge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    m_frameTimer.setInterval(kEdgeFrameIntervalMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, [this] {
        advance(m_clock());
        update(litBand());
    });
}

QRegion SubtitleAdjustmentEdge::litBand() const
{
    // The light keeps within the corner arcs' reach inside the lit rectangle; the rest of the inside
    // never changes from frame to frame.
    const int inset = int(std::ceil(m_drawingInset + SubtitleAdjustmentEdgeField::cornerRadius + 2));
    const QRect inside = rect().adjusted(inset, inset, -inset, -inset);
    // A view too small to have an inside repaints whole.
    if (inside.isEmpty())
        return QRegion(rect());
    return QRegion(rect()).subtracted(QRegion(inside));
}

bool SubtitleAdjustmentEdge::reducedMotionInForce() const
{
    // A set override wins over the desktop setting.
    return m_reducedMotionOverride.value_or(m_reduceMotion);
}

void SubtitleAdjustmentEdge::setDragging(bool dragging)
{
    if (dragging == m_dragging)
        return;
    m_dragging = dragging;
    update();
}

void SubtitleAdjustmentEdge::setReducedMotionOverride(std::optional<bool> reduced)
{
    if (reduced == m_reducedMotionOverride)
        return;
    m_reducedMotionOverride = reduced;
    updateTimer();
    update();
}

void SubtitleAdjustmentEdge::setReduceMotion(bool reduced)
{
    if (reduced == m_reduceMotion)
        return;
    m_reduceMotion = reduced;
    updateTimer();
    update();
}

void SubtitleAdjustmentEdge::updateTimer()
{
    const bool run = isVisible() && !reducedMotionInForce();
    if (run && !m_frameTimer.isActive()) {
        m_frameTimer.start();
    } else if (!run && m_frameTimer.isActive()) {
        // The first step after the pause is capped like any long step.
        m_frameTimer.stop();
    }
}

void SubtitleAdjustmentEdge::advance(double now)
{
    // The first step after a reset is 0, and a clock that runs backwards gives 0 as well.
    const double dt = std::clamp(now - m_lastDate.value_or(now), 0.0, kLongestStep);
    m_lastDate = now;
    double target = kDraggingIntensity;
    if (!m_dragging) {
        if (!reducedMotionInForce())
            m_time = std::fmod(m_time + dt, SubtitleAdjustmentEdgeField::period);
        target = kRestingIntensity;
    }
    // The exponential factor makes the easing depend on elapsed time, not on the number of frames.
    m_visualIntensity += (1 - std::exp(-dt / kIntensityTimeConstant)) * (target - m_visualIntensity);
}

void SubtitleAdjustmentEdge::paintEvent(QPaintEvent*)
{
    const QSizeF lit(width() - 2 * m_drawingInset, height() - 2 * m_drawingInset);
    if (lit.width() < SubtitleAdjustmentEdgeField::minimumLitSide || lit.height() < SubtitleAdjustmentEdgeField::minimumLitSide)
        return;
    QPainter painter(this);
    // The field draws from its own origin, so the painter is moved to the lit rectangle's corner.
    painter.translate(m_drawingInset, m_drawingInset);
    SubtitleAdjustmentEdgeField::draw(painter, lit, reducedMotionInForce() ? 0 : m_time, m_visualIntensity);
}

void SubtitleAdjustmentEdge::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    updateTimer();
}

void SubtitleAdjustmentEdge::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_frameTimer.stop();
    // Clearing the last reading makes the first step after showing again 0.
    m_lastDate.reset();
    m_time = 0;
    m_visualIntensity = kRestingIntensity;
}

} // namespace sonvela
