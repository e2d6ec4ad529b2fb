#include "platform/x11/X11WindowHints.h"

#include "platform/x11/X11Connection.h"

#include <QWindow>

#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool …) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <vector>

namespace sonvela {

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;

void restack(QWindow& window, QWindow& sibling, uint32_t mode)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return;
    const uint32_t values[] = {uint32_t(sibling.winId()), mode};
    xcb_configure_window(connection, xcb_window_t(window.winId()), XCB_CONFIG_WINDOW_SIBLING | XCB_CONFIG_WINDOW_STACK_MODE, values);
    xcb_flush(connection);
}

} // namespace

namespace X11WindowHints {

void showOnAllDesktops(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return;
    const xcb_window_t id = xcb_window_t(window.winId());
    const xcb_atom_t desktop = X11Connection::atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = X11Connection::atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = X11Connection::atom(connection, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_ATOM_NONE || state == XCB_ATOM_NONE || sticky == XCB_ATOM_NONE)
        return;
    // Read by the window manager when the window is mapped; Qt keeps states it does not manage.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, desktop, XCB_ATOM_CARDINAL, 32, 1, &kAllDesktops);
    if (!hasState(window, "_NET_WM_STATE_STICKY"))
        xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(connection);
}

void stackBelow(QWindow& window, QWindow& sibling)
{
    restack(window, sibling, XCB_STACK_MODE_BELOW);
}

void stackAbove(QWindow& window, QWindow& sibling)
{
    restack(window, sibling, XCB_STACK_MODE_ABOVE);
}

bool isBelowOrdinaryWindow(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return false;
    const xcb_window_t id = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
        return false;
    // Bottom to top.
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    int at = 0;
    while (at < count && children[at] != id)
        ++at;
    std::vector<xcb_get_window_attributes_cookie_t> above;
    for (int i = at + 1; i < count; ++i)
        above.push_back(xcb_get_window_attributes(connection, children[i]));
    std::free(tree);
    bool covered = false;
    for (const xcb_get_window_attributes_cookie_t& cookie : above) {
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(connection, cookie, nullptr);
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && !attributes->override_redirect)
            covered = true;
        std::free(attributes);
    }
    return covered;
}

void takePointerEverywhere(QWindow& window)
{
    Display* display = X11Connection::applicationDisplay();
    if (!display)
        return;
    int eventBase = 0;
    int errorBase = 0;
    if (!XShapeQueryExtension(display, &eventBase, &errorBase))
        return;
    // Xlib shares Qt's connection, so this follows the input shape Qt has just set.
    XShapeCombineMask(display, Window(window.winId()), ShapeInput, 0, 0, 0, ShapeSet);
    XFlush(display);
}

bool hasState(QWindow& window, const char* stateName)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return false;
    const xcb_atom_t state = X11Connection::atom(connection, "_NET_WM_STATE");
    const xcb_atom_t wanted = X11Connection::atom(connection, stateName);
    const xcb_get_property_cookie_t cookie
        = xcb_get_property(connection, 0, xcb_window_t(window.winId()), state, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return false;
    bool found = false;
    if (reply->format == 32 && reply->type == XCB_ATOM_ATOM) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
        const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < count && !found; ++i)
            found = atoms[i] == wanted;
    }
    std::free(reply);
    return found;
}

} // namespace X11WindowHints

} // namespace sonvela
