#pragma once

#include <xcb/xcb.h>

struct _XDisplay;

namespace sonvela {

// The application's own connection to the X server, as Qt opened it, for the window hints and watches
// that Qt has no call for.
namespace X11Connection {

// Qt's connection, or null off X11 and in a plain core application (tools, tests).
xcb_connection_t* application();
// The same connection as an Xlib display, for the extensions only Xlib speaks here; null likewise.
_XDisplay* applicationDisplay();
// The name of the display that connection goes to, for a connection of one's own to it; null likewise.
const char* applicationDisplayName();
// The atom with this name, XCB_ATOM_NONE when the server does not answer.
xcb_atom_t atom(xcb_connection_t* connection, const char* name);

} // namespace X11Connection

} // namespace sonvela
