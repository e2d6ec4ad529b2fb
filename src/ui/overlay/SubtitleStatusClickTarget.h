#pragma once

#include <QWidget>

#include <functional>

class QMenu;

namespace sonvela {

// The one view of the status click panel, lying over the status indicator: a double-click asks for
// adjustment mode, a right-click opens a one-item menu that starts or stops translation. Both answer only
// while the subtitle panel has enabled them; the translation state is read afresh each time the menu is
// built or acted on. Clicks that do not meet the conditions are ignored silently. Main thread only.
class SubtitleStatusClickTarget : public QWidget {
    Q_OBJECT
public:
    struct TranslationState {
        bool running = false;
        bool busy = false;
    };

    SubtitleStatusClickTarget(std::function<void()> onDoubleClick, std::function<TranslationState()> translationState,
        std::function<void()> onToggleTranslation, QWidget* parent = nullptr);

    // A double-click (and the accessible press) is honoured.
    bool doubleClickEnabled() const { return m_enabled; }
    void setDoubleClickEnabled(bool enabled) { m_enabled = enabled; }
    // The right-click menu is offered and its action honoured.
    bool menuEnabled() const { return m_menuEnabled; }
    void setMenuEnabled(bool enabled) { m_menuEnabled = enabled; }

    // A new menu (owned by the caller) with one item: "停止翻译" while running, else "开始翻译",
    // enabled exactly when not busy and the menu is enabled; it triggers toggleTranslation.
    QMenu* translationMenu();
    // The menu item's action: calls onToggleTranslation when the menu is enabled and the translation is
    // not busy.
    void toggleTranslation();
    // The accessible press: a double-click when enabled; false otherwise.
    bool performPress();

signals:
    // The menu the last right-click opened (for tests and validation runs).
    void menuOpened(QMenu* menu);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool m_enabled = false;
    bool m_menuEnabled = false;
    std::function<void()> m_onDoubleClick;
    std::function<TranslationState()> m_translationState;
    std::function<void()> m_onToggleTranslation;
};

} // namespace sonvela
