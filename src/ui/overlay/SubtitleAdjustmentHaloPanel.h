#pragma once

#include <QRectF>
#include <QRegion>
#include <QWidget>

namespace sonvela {

class SubtitleAdjustmentEdge;
class SubtitleAdjustmentHaloState;

// The window round the subtitle panel in adjustment mode that carries the edge light: 28 points larger
// than the panel on every side, clear, without frame or shadow, above other windows on every desktop
// like the panel (bypassing the window manager as it does), never focused or activated, and transparent
// for input everywhere, so every click, scroll and drag reaches the windows beneath. Its content is one
// SubtitleAdjustmentEdge lighting the rectangle 28 points inside its bounds (the panel's outline), fed from
// the panel's halo state. The subtitle panel creates, places and closes it; a halo is never reused.
class SubtitleAdjustmentHaloPanel : public QWidget {
    Q_OBJECT
public:
    // How far the halo reaches beyond the subtitle panel on every side, in points.
    static constexpr double margin = 28;

    // A halo round the subtitle panel's frame `panelFrame` (points); `reduceMotion` is the desktop's setting.
    SubtitleAdjustmentHaloPanel(const QRectF& panelFrame, bool reduceMotion);
    ~SubtitleAdjustmentHaloPanel() override;

    // The halo's frame for a subtitle-panel frame: grown by the margin on every side.
    static QRectF frameAround(const QRectF& panelFrame);

    SubtitleAdjustmentHaloState& motion() const { return *m_motion; }
    SubtitleAdjustmentEdge& edge() const { return *m_edge; }

    // Whether the screen blends this translucent window with what lies beneath it (true until told
    // otherwise). Without that, the window is cut to the band the light can reach, round the panel's
    // outline, and the light is drawn on a solid colour there.
    void setComposited(bool composited);
    bool composited() const { return m_composited; }
    // The band the light can reach, in this window's coordinates (empty when the light draws nothing).
    QRegion litOutline() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refreshOutline();

    bool m_composited = true;
    QRegion m_outline;
    SubtitleAdjustmentHaloState* m_motion;
    SubtitleAdjustmentEdge* m_edge;
};

} // namespace sonvela
