#pragma once

#include <QObject>

#include <functional>

namespace sonvela {

// The quit shortcut (Ctrl+Q, the platform's standard quit keys) for every window of the application:
// while it lives, a press in any window calls `quit` once and goes no further. The tray menu's own
// shortcut for its quit item answers while that menu is open. Main thread only; needs a QApplication.
class QuitShortcut : public QObject {
    Q_OBJECT
public:
    explicit QuitShortcut(std::function<void()> quit, QObject* parent = nullptr);
    ~QuitShortcut() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> m_quit;
};

} // namespace sonvela
