#include "platform/x11/X11TrayHostWatch.h"

#include "platform/x11/X11Connection.h"

#include <QByteArray>
#include <QCoreApplication>

#include <xcb/xcb.h>

#include <cstdlib>

// Xlib last: its macros (None, Bool …) clash with Qt's headers.
#include <X11/Xlib.h>

namespace sonvela {

namespace {

// The tray selection of the screen the application's connection opened by default, the one Qt puts its
// tray icon on.
xcb_atom_t traySelection(xcb_connection_t* connection)
{
    Display* display = X11Connection::applicationDisplay();
    if (!display)
        return XCB_ATOM_NONE;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(display));
    return X11Connection::atom(connection, name.constData());
}

} // namespace

X11TrayHostWatch::X11TrayHostWatch(QObject* parent)
    : QObject(parent)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return;
    m_managerMessage = X11Connection::atom(connection, "MANAGER");
    m_selection = traySelection(connection);
    if (m_managerMessage != XCB_ATOM_NONE && m_selection != XCB_ATOM_NONE)
        QCoreApplication::instance()->installNativeEventFilter(this);
}

X11TrayHostWatch::~X11TrayHostWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool X11TrayHostWatch::hostRuns()
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return false;
    const xcb_atom_t selection = traySelection(connection);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* reply
        = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const bool owned = reply && reply->owner != XCB_WINDOW_NONE;
    std::free(reply);
    return owned;
}

bool X11TrayHostWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    // ICCCM's manager announcement: the time, the selection, the owner's window.
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->type != m_managerMessage || client->format != 32 || client->data.data32[1] != m_selection)
        return false;
    // Whatever answers the signal may talk to the X server; not from inside Qt's handling of an event.
    QMetaObject::invokeMethod(this, &X11TrayHostWatch::hostStarted, Qt::QueuedConnection);
    return false;
}

} // namespace sonvela
