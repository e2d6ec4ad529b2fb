#pragma once

#include "app/model/SubtitlePanelControl.h"
#include "core/subtitles/SubtitleScreen.h"
#include "ui/overlay/SubtitlePanelGeometry.h"
#include "ui/overlay/SubtitleResizeCorner.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QMenu;

namespace sonvela {

class AppModel;
class DesktopSettingSubscription;
class ReducedMotionSetting;
class SubtitleAdjustmentHaloPanel;
class SubtitleDisplayEnvironment;
class SubtitleStatusClickPanel;
class SubtitleView;
class X11CompositorWatch;
class X11StackingWatch;

// The floating window that carries the live subtitles: frameless, translucent, above other windows and on
// every desktop, never focused, and letting every click through to the window below except in adjustment
// mode. On X11 it and its two companions bypass the window manager (override-redirect): no frame, focus,
// placement, desktop or stacking policy of a manager applies to them and they stay mapped on every desktop.
// The panel stacks them itself: it rises back over any ordinary window put above it, with the status
// click panel directly above it and the halo directly below. It decides its own geometry: the saved frame
// or the default place 36 pt above the bottom centre, the minimum height for the rows and font size,
// clamping into the screen, and the move and corner-resize gestures its view reports. Global coordinates in points, y growing downwards.
//
// Main thread only. The panel runs no timers of its own.
class SubtitlePanel : public QWidget, public SubtitlePanelControl {
    Q_OBJECT
public:
    struct Options {
        // The screens and text measures of the desktop. Required.
        std::shared_ptr<const SubtitleDisplayEnvironment> environment;
        // The model's recommended panel width for a screen (none: no screen). The default asks the display
        // recommendations with the model's font size, or none while the automatic font flag is on.
        std::function<double(const std::optional<SubtitleScreen>&)> recommendedWidth;
        // The model's operation that applies the automatic display recommendations for the screen the
        // panel now lies on and returns the panel width to take while the automatic width is on; the
        // default applies nothing.
        std::function<std::optional<double>(const SubtitleScreen&)> applyAutomaticDisplayRecommendations;
        // Whether motion is reduced, for a panel without the desktop's setting below.
        bool reduceMotion = false;
        // The desktop's reduce-motion setting, followed as it changes by everything of the panel that
        // moves (the status ring, the caption bubble, the light effect and the adjustment edge light);
        // when set, it decides instead of the flag above.
        std::shared_ptr<const ReducedMotionSetting> desktopMotion;
        // The session controller's start and stop, for the status indicator's menu; without them the
        // menu's item does nothing.
        std::function<QCoro::Task<void>()> startTranslation;
        std::function<QCoro::Task<void>()> stopTranslation;
    };

    struct GestureDelta {
        QRectF frame;
        double dx = 0;
        double dy = 0;
    };

    SubtitlePanel(AppModel& model, Options options);
    ~SubtitlePanel() override;

    // How the application makes its panel: over the desktop's screens, applying the model's automatic
    // display recommendations after a move, following the desktop's reduce-motion setting.
    // `complete` fills in the rest of the options when the panel is made (the session's start and stop).
    static SubtitlePanelFactory factory(std::shared_ptr<const SubtitleDisplayEnvironment> environment,
        std::shared_ptr<const ReducedMotionSetting> reducedMotion, std::function<void(Options&)> complete = {});

    // The panel's frame in points (the window's geometry is this, rounded to whole pixels).
    QRectF frame() const { return m_frame; }
    bool hasCustomFrame() const { return m_hasCustomFrame; }
    bool adjustmentActive() const { return m_adjustmentActive; }
    int currentMaxRows() const { return m_currentMaxRows; }
    double currentFontSize() const { return m_currentFontSize; }
    bool gestureRunning() const { return m_gestureStartFrame.has_value(); }
    SubtitleView& view() const { return *m_view; }

    // The model's operations (SubtitlePanelControl).
    double frameWidth() const override { return m_frame.width(); }
    bool isVisible() const override { return QWidget::isVisible(); }
    std::optional<SubtitleScreen> screen() const override;
    // Shows the panel without activating it, then refreshes the companions.
    void orderFront() override;
    void updateHeight(int maxRows, double fontSize) override;
    void resetPosition(int maxRows, double fontSize) override;
    void setRecommendedWidth(double width) override;
    void setAdjustmentMode(bool on) override;
    // Places the status click panel over the status indicator and enables its double-click and menu
    // while the panel is visible and not adjusting; hides it otherwise.
    void refreshStatusInteraction() override;
    // While adjustment mode is on and the panel is visible: creates the halo round the panel the first
    // time, then places it 28 pt larger than the panel on every side, directly below the panel.
    void refreshAdjustmentHalo();
    // Closes and forgets the halo, if any.
    void stopAdjustmentHalo();
    // The halo while one is held.
    SubtitleAdjustmentHaloPanel* adjustmentHaloPanel() const { return m_adjustmentHaloPanel.get(); }
    // The status click panel's frame in points while it is shown.
    std::optional<QRectF> statusInteractionFrame() const;
    // A display-validation model's status menu (owned by the caller); null for a normal model.
    QMenu* statusMenuForValidation() const;
    SubtitleStatusClickPanel& statusClickPanel() const { return *m_statusPanel; }

    // Whether a compositing manager blends the panel and its companions with what lies beneath them. Without
    // one, each of them is cut to the outline of what it draws and draws on a solid colour there; the panel
    // follows a manager that starts or stops while it lives.
    bool composited() const;

    // Sets the frame as it is (no clamping), then refreshes the companions.
    void setPanelFrame(const QRectF& frame);

    // The view's gestures; points are global mouse locations.
    GestureDelta gestureDelta(QPointF mouseLocation);
    void resizeAtCurrentMousePosition(SubtitleResizeCorner corner, QPointF mouseLocation);
    // Ends a move or resize (see SubtitlePanelControl), then asks the model to publish the subtitles
    // again for the new width.
    void finishGesture() override;

    // The minimum height for rows and font size; never below 125 pt.
    static double minimumHeight(int maxRows, double fontSize);

protected:
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<SubtitleScreen> screenFor(const QRectF& rect) const;
    std::optional<QRectF> restoredFrame(int maxRows, double fontSize) const;
    bool writesPreferences() const;
    bool widthAutomatic() const;
    double recommendedWidth(const std::optional<SubtitleScreen>& screen) const;
    void persistFrame();
    void endGesture();
    // Makes the view fill the panel.
    void fitView();
    void setIgnoresMouse(bool ignores);
    // Raises the visible panel, with its companions, back over an ordinary window put above it: some window
    // managers stack a newly mapped window over every other, and without one a window mapped or raised
    // later lies above.
    void keepAboveOrdinaryWindows();
    // Takes the desktop's reduce-motion setting as it is now.
    void followDesktopMotion();
    // Tells the view and the companions whether the screen composites them now.
    void followCompositor();

    Options m_options;
    std::optional<QRectF> m_gestureStartFrame;
    std::optional<QPointF> m_gestureStartMouseLocation;
    bool m_resizingGesture = false;
    bool m_hasCustomFrame = false;
    int m_currentMaxRows = 0;
    double m_currentFontSize = 0;
    QPointer<AppModel> m_appModel;
    bool m_adjustmentActive = false;
    QRectF m_frame;
    SubtitleView* m_view = nullptr;
    X11StackingWatch* m_stackingWatch = nullptr;
    X11CompositorWatch* m_compositorWatch = nullptr;
    std::unique_ptr<SubtitleStatusClickPanel> m_statusPanel;
    std::unique_ptr<SubtitleAdjustmentHaloPanel> m_adjustmentHaloPanel;
    std::unique_ptr<DesktopSettingSubscription> m_desktopMotionWatch;
};

} // namespace sonvela
