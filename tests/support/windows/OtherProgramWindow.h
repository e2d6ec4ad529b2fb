#pragma once

#include <QByteArray>
#include <QRect>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>

namespace sonvela::test {

// An ordinary window of another program: made and mapped on an X connection of its own (a client of its
// own to the server) at `geometry`, which it asks the window manager to keep (user-specified position and
// size), with a name and a class like any program's window. It reads none of its events; it is destroyed
// with the object.
class OtherProgramWindow {
public:
    OtherProgramWindow(QRect geometry, const QByteArray& name)
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        m_window = xcb_generate_id(m_connection);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, int16_t(geometry.x()),
            int16_t(geometry.y()), uint16_t(geometry.width()), uint16_t(geometry.height()), 0,
            XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
            uint32_t(name.size()), name.constData());
        const QByteArray windowClass = name + '\0' + name + '\0';
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
            uint32_t(windowClass.size()), windowClass.constData());
        // ICCCM WM_NORMAL_HINTS: flags USPosition | USSize, then the position and size.
        uint32_t hints[18] {};
        hints[0] = 1u | 2u;
        hints[1] = uint32_t(geometry.x());
        hints[2] = uint32_t(geometry.y());
        hints[3] = uint32_t(geometry.width());
        hints[4] = uint32_t(geometry.height());
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_window, XCB_ATOM_WM_NORMAL_HINTS,
            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        xcb_map_window(m_connection, m_window);
        xcb_flush(m_connection);
    }

    ~OtherProgramWindow()
    {
        if (!m_connection)
            return;
        if (m_window != XCB_WINDOW_NONE && !xcb_connection_has_error(m_connection))
            xcb_destroy_window(m_connection, m_window);
        xcb_flush(m_connection);
        xcb_disconnect(m_connection);
    }

    OtherProgramWindow(const OtherProgramWindow&) = delete;
    OtherProgramWindow& operator=(const OtherProgramWindow&) = delete;

    bool isConnected() const { return m_connection && !xcb_connection_has_error(m_connection) && m_window != XCB_WINDOW_NONE; }
    xcb_window_t window() const { return m_window; }

private:
    xcb_connection_t* m_connection = nullptr;
    xcb_window_t m_window = XCB_WINDOW_NONE;
};

} // namespace sonvela::test
