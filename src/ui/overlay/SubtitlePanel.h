#pragma once

#include "ui/overlay/SubtitlePanelGeometry.h"
#include "ui/overlay/SubtitleResizeCorner.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace sonvela {

class AppModel;
class SubtitleView;

// The floating window that carries the live subtitles: frameless, translucent, above other windows and on
// every desktop, never focused, and letting every click through to the window below except in adjustment
// mode. It decides its own geometry: the saved frame or the default place 36 pt above the bottom centre,
// the minimum height for the rows and font size, clamping into the screen, and the move and corner-resize
// gestures its view reports. Global coordinates in points, y growing downwards.
//
// Main thread only. The panel runs no timers of its own.
class SubtitlePanel : public QWidget {
    Q_OBJECT
public:
    struct Options {
        // The screens in the window system's order; the default lists the application's screens.
        std::function<std::vector<SubtitleScreenArea>()> screens;
        // The index of the main screen in that list; the default is the primary screen's.
        std::function<std::optional<int>()> mainScreen;
        // The recommended panel width for a screen (none: no screen); the default is 900 pt.
        std::function<double(const SubtitleScreenArea*)> recommendedWidth;
        // Applies the automatic display recommendations for the screen the panel now lies on and returns
        // the panel width to take, if the automatic width applies; the default applies nothing.
        std::function<std::optional<double>(const SubtitleScreenArea&)> applyAutomaticDisplayRecommendations;
        // The reduce-motion setting for the view.
        bool reduceMotion = false;
    };

    struct GestureDelta {
        QRectF frame;
        double dx = 0;
        double dy = 0;
    };

    SubtitlePanel(AppModel& model, Options options);
    ~SubtitlePanel() override;

    // The panel's frame in points (the window's geometry is this, rounded to whole pixels).
    QRectF frame() const { return m_frame; }
    bool hasCustomFrame() const { return m_hasCustomFrame; }
    bool adjustmentActive() const { return m_adjustmentActive; }
    int currentMaxRows() const { return m_currentMaxRows; }
    double currentFontSize() const { return m_currentFontSize; }
    bool gestureRunning() const { return m_gestureStartFrame.has_value(); }
    SubtitleView& view() const { return *m_view; }

    // The model's operations.
    void updateHeight(int maxRows, double fontSize);
    void resetPosition(int maxRows, double fontSize);
    void setRecommendedWidth(double width);
    void setAdjustmentMode(bool on);
    // Keep the companion windows with the panel; the panel has none yet, so they do nothing.
    void refreshStatusInteraction();
    void refreshAdjustmentHalo();

    // Shows the panel without activating it, then refreshes the companions.
    void showPanel();
    // Sets the frame as it is (no clamping), then refreshes the companions.
    void setPanelFrame(const QRectF& frame);

    // The view's gestures; points are global mouse locations.
    GestureDelta gestureDelta(QPointF mouseLocation);
    void resizeAtCurrentMousePosition(SubtitleResizeCorner corner, QPointF mouseLocation);
    void finishGesture();

    // The minimum height for rows and font size; never below 125 pt.
    static double minimumHeight(int maxRows, double fontSize);

private:
    std::vector<SubtitleScreenArea> screens() const;
    std::optional<int> mainScreen() const;
    // The screen for a rectangle, as an index into `screens`.
    std::optional<int> screenFor(const QRectF& rect, const std::vector<SubtitleScreenArea>& screens) const;
    std::optional<QRectF> restoredFrame(int maxRows, double fontSize) const;
    bool writesPreferences() const;
    bool widthAutomatic() const;
    double recommendedWidth(const SubtitleScreenArea* screen) const;
    void persistFrame();
    void setIgnoresMouse(bool ignores);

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
};

} // namespace sonvela
