#pragma once

#include "core/session/SubtitleLine.h"
#include "ui/overlay/SubtitleBubbleMotion.h"
#include "ui/overlay/SubtitleGlassRow.h"
#include "ui/overlay/SubtitleGlassSurface.h"
#include "ui/overlay/SubtitleGlassTextRows.h"
#include "ui/overlay/SubtitleResizeCorner.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

class AppModel;
class AuralumeView;
class ReducedMotionSetting;
class SubtitleHintBar;
class SubtitlePanel;
class SubtitleStatusHalo;

// The whole content of the subtitle panel: the caption (the wrapped rows on the glass bubble, or on a dark
// rounded plate in adjustment mode) standing on the panel's bottom edge 44 pt from the left, and in
// adjustment mode the sample line when there is no text, the hint bar with its finish button, the four
// corner handles and the drag area that moves the panel. Everything follows the model; the view keeps only
// the bubble's motion and the pictures it drew last.
//
// The bubble animates from a 1/30 s timer that runs only while its size is still changing or a glint
// plays; a still panel schedules nothing.
class SubtitleView : public QWidget {
    Q_OBJECT
public:
    static constexpr double captionLeft = 44;
    static constexpr double captionRightMargin = 14;
    static constexpr double textInsetX = 8;
    static constexpr double textInsetY = 4;
    static constexpr double handleSide = 21; // a 15 pt square padded by 3 pt
    static constexpr double moveMinimumDistance = 3;
    static constexpr double handleMinimumDistance = 2;

    SubtitleView(AppModel& model, SubtitlePanel& panel, QWidget* parent = nullptr);
    // A view hosted outside a subtitle panel (offline and live renders of the view alone): it shows the
    // model like the panel's view; its finish button changes only the model, and it takes no gestures.
    explicit SubtitleView(AppModel& model, QWidget* parent = nullptr);
    ~SubtitleView() override;

    void setReduceMotion(bool reduced);
    // The desktop's reduce-motion setting, which the light effect follows as it changes (none: only the
    // flag above).
    void setDesktopMotion(std::shared_ptr<const ReducedMotionSetting> desktopMotion);
    bool reduceMotion() const { return m_reduceMotion; }

    // The line shown in adjustment mode while there are no subtitles.
    static SubtitleLine adjustmentSampleLine();

    // The text width for the current width: max(1, width − 44 − 14 − 16).
    double textWidth() const;
    // The rows the caption shows now.
    const std::vector<SubtitleGlassRow>& rows() const { return m_rows; }
    // The padded text block (text viewport plus its margins), in view coordinates.
    QRectF captionBlock() const;
    // The handle square of a corner, in view coordinates.
    QRectF handleRect(SubtitleResizeCorner corner) const;
    // The bubble size the rows need now: widest row + 16 by rows × line height + 8; empty without rows.
    QSizeF bubbleTarget() const;
    // True while the animation timer runs.
    bool isAnimating() const { return m_frameTimer.isActive(); }
    SubtitleHintBar* hintBar() const { return m_hintBar; }
    // The status ring; hidden while the light effect is switched on.
    SubtitleStatusHalo* statusHalo() const { return m_statusHalo; }
    // The light effect while it is switched on, else null.
    AuralumeView* lightEffect() const { return m_lightEffect; }

    // Breaks the rows anew for the current width and model, and repaints.
    void relayout();

    // Whether the screen blends the panel's translucent window with what lies beneath it (true until told
    // otherwise). Without that, the view cuts its panel's window to the outline of what it draws (the glass
    // bubble at its present size, or in adjustment mode the plate, the handles and the hint bar, and the
    // status indicator) and draws on a solid colour there; a view outside a panel changes nothing.
    void setComposited(bool composited);
    bool composited() const { return m_composited; }
    // The outline the panel's window is cut to, in view coordinates; empty while composited.
    QRegion outline() const { return m_outline; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    enum class Drag { none, move, resize };

    void placeHintBar();
    void placeStatusIndicator();
    void configureLightEffect();
    void finishAdjustment();
    void paintHandle(QPainter& painter, const QRectF& rect) const;
    void paintBubble(QPainter& painter, const QRectF& block, QSizeF size, double now);
    // The bubble's size at its next paint: a growing bubble takes its size at once, a shrinking one eases
    // from where it is now.
    QSizeF comingBubbleSize() const;
    // Cuts the panel's window to what the view draws with the bubble at `bubble` (or, when composited, gives
    // it its whole rectangle back); only when something of the outline has changed.
    void refreshOutline(std::optional<QSizeF> bubble = std::nullopt);
    std::optional<SubtitleResizeCorner> cornerAt(QPointF point) const;
    bool adjusting() const;

    QPointer<AppModel> m_model;
    QPointer<SubtitlePanel> m_panel;
    bool m_reduceMotion = false;
    std::shared_ptr<const ReducedMotionSetting> m_desktopMotion;
    std::vector<SubtitleGlassRow> m_rows;
    double m_lineHeight = 0;
    double m_viewportHeight = 0;
    SubtitleBubbleMotion m_motion;
    SubtitleGlassSurface m_surface;
    SubtitleGlassTextRows m_textRows;
    QTimer m_frameTimer;
    SubtitleHintBar* m_hintBar = nullptr;
    SubtitleStatusHalo* m_statusHalo = nullptr;
    AuralumeView* m_lightEffect = nullptr;

    // What the outline was made of, so an unchanged one is not made again.
    struct OutlineKey {
        QSize size;
        bool adjusting = false;
        QRectF block;
        QSizeF bubble;
        QRect indicator;
        QRect hintBar;

        bool operator==(const OutlineKey&) const = default;
    };
    bool m_composited = true;
    std::optional<OutlineKey> m_outlineKey;
    QRegion m_outline;
    // The part of the outline the view paints the solid colour on itself (the glass brings its own).
    QRegion m_backdropOutline;

    Drag m_drag = Drag::none;
    bool m_dragStarted = false;
    SubtitleResizeCorner m_dragCorner = SubtitleResizeCorner::bottomTrailing;
    QPointF m_pressLocation;
};

} // namespace sonvela
