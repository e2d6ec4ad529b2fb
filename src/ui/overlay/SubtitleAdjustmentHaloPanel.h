#pragma once

#include <QRectF>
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

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    SubtitleAdjustmentHaloState* m_motion;
    SubtitleAdjustmentEdge* m_edge;
};

} // namespace sonvela
