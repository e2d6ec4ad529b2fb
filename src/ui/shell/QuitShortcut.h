#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

namespace sonvela {

class X11ShortcutWatch;

// The quit shortcut (Ctrl+Q, the platform's standard quit keys) for every window of the application:
// while it lives, a press in any window, also one blocked by a modal sheet, calls `quit` once and goes no
// further (the tray menu's own shortcut for its quit item among the rest). Main thread only; needs a
// QApplication.
class QuitShortcut : public QObject {
    Q_OBJECT
public:
    explicit QuitShortcut(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitShortcut() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
    // The presses as the X server sends them, blocked windows' included.
    std::unique_ptr<X11ShortcutWatch> m_serverWatch;
    // The time of the last press from the X server that has quit, until Qt's key event of it arrives.
    std::optional<quint64> m_serverPress;
};

} // namespace sonvela
