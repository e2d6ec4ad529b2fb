#pragma once

#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

namespace sonvela {

// The adjustment edge light as a view: the light of SubtitleAdjustmentEdgeField round the rectangle
// `drawingInset` points inside the view's bounds. It advances its own 6 s clock from a 1/30 s timer
// that runs only while the view is shown and motion is not reduced; while dragging it holds the
// pattern still and dims to intensity 0.266, otherwise it eases back to 0.35. Reduced motion (the
// desktop's setting, or the override when set) stops the timer and draws the pattern at clock 0.
// Hiding the view resets the clock and the intensity, so a view shown again starts the same way.
// It takes no mouse events. Main thread only.
class SubtitleAdjustmentEdge : public QWidget {
    Q_OBJECT
public:
    // The clock the frames are timed by, in seconds; the default is the system uptime.
    using Clock = std::function<double()>;

    SubtitleAdjustmentEdge(double drawingInset, QWidget* parent = nullptr, Clock clock = {});

    void setDragging(bool dragging);
    bool dragging() const { return m_dragging; }
    void setReducedMotionOverride(std::optional<bool> reduced);
    std::optional<bool> reducedMotionOverride() const { return m_reducedMotionOverride; }
    // The desktop's reduce-motion setting.
    void setReduceMotion(bool reduced);
    bool reducedMotionInForce() const;

    double time() const { return m_time; }
    double visualIntensity() const { return m_visualIntensity; }
    double drawingInset() const { return m_drawingInset; }
    // True while the frame timer runs.
    bool isAnimating() const { return m_frameTimer.isActive(); }

    // One frame at the clock reading `now` (seconds): the step the timer takes before each redraw.
    void advance(double now);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void updateTimer();
    // The part of the view the light can reach.
    QRegion litBand() const;

    double m_drawingInset;
    Clock m_clock;
    bool m_reduceMotion = false;
    bool m_dragging = false;
    std::optional<bool> m_reducedMotionOverride;
    double m_time = 0;
    std::optional<double> m_lastDate;
    double m_visualIntensity = 0.35;
    QTimer m_frameTimer;
};

} // namespace sonvela
