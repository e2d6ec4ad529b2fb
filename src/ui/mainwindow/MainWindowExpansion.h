#pragma once

#include "app/model/AppSettingsCategory.h"

#include <QObject>
#include <QPointer>
#include <QPropertyAnimation>
#include <memory>
#include <optional>

class QWidget;

namespace sonvela {

class ReducedMotionSetting;

// Sizes the main window to the page and category shown: 410 px wide and the content height of
// MainWindowLayout, keeping the window's top edge where the user left it and its bottom at least 8 px
// above the bottom of the screen's available area, animated for 0.28 s unless motion is reduced.
//
// The size limits (300 to 450 px of content) bound the user's resizing only. X11 size hints bound
// every resize, our own too, so while a taller frame than 450 px is shown (the subtitle settings) the
// maximum is raised to that frame and lowered again with the next height.
class MainWindowExpansion : public QObject {
    Q_OBJECT
public:
    static constexpr int animationMilliseconds = 280;
    // The least distance of the window's bottom edge above the bottom of the available screen area.
    static constexpr int bottomMargin = 8;

    explicit MainWindowExpansion(std::shared_ptr<const ReducedMotionSetting> reducedMotion, QObject* parent = nullptr);
    ~MainWindowExpansion() override;

    // Applies the height for the inputs to `window`; an unchanged height does nothing.
    void update(QWidget* window, bool expanded, AppSettingsCategory category);

    bool animating() const { return m_animating; }
    int revision() const { return m_revision; }
    std::optional<int> lastHeight() const { return m_lastHeight; }
    std::optional<int> anchorTop() const { return m_anchorTop; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void observe(QWidget* window);
    void raiseUserLimits(QWidget* window, int contentHeight);
    // 300 to 450 px of content, or up to the frame shown when that is taller.
    void setUserLimits(QWidget* window, int contentHeight);
    void animationFinished(int revision);

    const std::shared_ptr<const ReducedMotionSetting> m_reducedMotion;
    QPointer<QWidget> m_observedWindow;
    std::optional<int> m_lastHeight;
    std::optional<int> m_anchorTop;
    bool m_animating = false;
    int m_revision = 0;
    QPointer<QPropertyAnimation> m_animation;
};

} // namespace sonvela
