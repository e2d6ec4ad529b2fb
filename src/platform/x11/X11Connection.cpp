/*
 * Reaches Qt's own X11 connection and display through the X11 native interface of the running GUI
 * application, and interns atoms on any xcb connection, waiting for the server's reply.
 */
#include "platform/x11/X11Connection.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>
#include <cstring>

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>

namespace sonvela {

namespace {

QNativeInterface::QX11Application* x11Application()
{
    // The cast gives null outside a QGuiApplication and nativeInterface gives null off X11, so
    // every accessor then returns null.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    return gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

} // namespace

xcb_connection_t* X11Connection::application()
{
    QNativeInterface::QX11Application* x11 = x11Application();
    return x11 ? x11->connection() : nullptr;
}

_XDisplay* X11Connection::applicationDisplay()
{
    QNativeInterface::QX11Application* x11 = x11Application();
    return x11 ? x11->display() : nullptr;
}

const char* X11Connection::applicationDisplayName()
{
    _XDisplay* display = applicationDisplay();
    return display ? XDisplayString(display) : nullptr;
}

xcb_atom_t X11Connection::atom(xcb_connection_t* connection, const char* name)
{
    // With only_if_exists at 0, the server creates the atom if no atom has this name yet.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    // The reply was allocated by xcb and is freed here with free.
    std::free(reply);
    return atom;
}

} // namespace sonvela
