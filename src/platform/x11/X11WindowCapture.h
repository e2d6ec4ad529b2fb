#pragma once

#include <QImage>
#include <QRect>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace sonvela {

// Pictures of this application's own X11 windows as the compositing manager shows them: each window's
// own contents, read from the off-screen pixmap the Composite extension keeps for it (with its alpha for
// windows of a 32-bit visual), so windows above or below it never appear. A window that is not
// redirected (no compositing manager runs) is read from its own contents on screen instead.
//
// The X server cannot restrict a capture of part of the screen to chosen windows; a picture of several
// windows is composed by the caller from each window's own picture, in the order windowsInStackingOrder
// gives. Uses its own connection to the display; call on the main thread.
class X11WindowCapture {
public:
    // One window as the server has it: its position and size in root-window pixels (origin top-left).
    struct WindowState {
        bool viewable = false;
        QRect geometry;
    };

    // Connects to the X display named by $DISPLAY (the one the application uses); none when no X
    // display can be opened.
    static std::unique_ptr<X11WindowCapture> open();
    ~X11WindowCapture();

    X11WindowCapture(const X11WindowCapture&) = delete;
    X11WindowCapture& operator=(const X11WindowCapture&) = delete;

    // Whether the window exists and is mapped with all its ancestors, and where it is.
    std::optional<WindowState> windowState(unsigned long window);
    // The window's contents at its own pixel size (ARGB32 premultiplied); none when the window is gone or
    // not viewable. Requests the application made before the call are seen.
    std::optional<QImage> windowImage(unsigned long window);
    // The given windows, bottom to top as the server stacks their top-level windows; windows the server
    // does not know are left out.
    std::vector<unsigned long> windowsInStackingOrder(const std::vector<unsigned long>& windows);

private:
    struct Connection;
    explicit X11WindowCapture(std::unique_ptr<Connection> connection);

    std::unique_ptr<Connection> m_connection;
};

} // namespace sonvela
