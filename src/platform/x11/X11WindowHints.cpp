#include "platform/x11/X11WindowHints.h"

#include "platform/x11/X11Connection.h"

#include <QWindow>

#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool …) clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <cstdlib>
#include <initializer_list>
#include <optional>

namespace sonvela {

namespace {

constexpr uint32_t kAllDesktops = 0xFFFFFFFF;
// ICCCM WM_STATE values.
constexpr uint32_t kNormalState = 1;
constexpr uint32_t kIconicState = 3;
// The source indication of EWMH requests sent by a pager or another tool acting for the user.
constexpr uint32_t kSourceUser = 2;

xcb_window_t rootOf(xcb_connection_t* connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// The first 32-bit value of a property of the given type on the window, if it holds one.
std::optional<uint32_t> firstValue(xcb_connection_t* connection, xcb_window_t window, const char* name, xcb_atom_t type)
{
    const xcb_atom_t property = X11Connection::atom(connection, name);
    if (property == XCB_ATOM_NONE)
        return std::nullopt;
    xcb_get_property_reply_t* reply
        = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, property, type, 0, 2), nullptr);
    std::optional<uint32_t> value;
    if (reply && reply->format == 32 && reply->type == type && xcb_get_property_value_length(reply) >= 4)
        value = *static_cast<const uint32_t*>(xcb_get_property_value(reply));
    std::free(reply);
    return value;
}

// Whether a window manager has announced itself on the root window (_NET_SUPPORTING_WM_CHECK).
bool managerRuns(xcb_connection_t* connection)
{
    return firstValue(connection, rootOf(connection), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).has_value();
}

// The desktop the user is on and the one the manager keeps the window on, when both are known.
struct Desktops {
    uint32_t current = 0;
    uint32_t window = 0;
};

std::optional<Desktops> desktopsOf(xcb_connection_t* connection, xcb_window_t window)
{
    const std::optional<uint32_t> current = firstValue(connection, rootOf(connection), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
    const std::optional<uint32_t> own = firstValue(connection, window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
    if (!current || !own)
        return std::nullopt;
    return Desktops {*current, *own};
}

// A request to the window manager about `window`, sent to the root window as EWMH asks.
void sendToManager(xcb_connection_t* connection, xcb_window_t window, const char* type, std::initializer_list<uint32_t> data)
{
    const xcb_atom_t message = X11Connection::atom(connection, type);
    if (message == XCB_ATOM_NONE)
        return;
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = message;
    int at = 0;
    for (const uint32_t value : data) {
        if (at == 5)
            break;
        event.data.data32[at++] = value;
    }
    xcb_send_event(connection, 0, rootOf(connection),
        XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT, reinterpret_cast<const char*>(&event));
}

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

bool isOnCurrentDesktop(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return true;
    const std::optional<Desktops> desktops = desktopsOf(connection, xcb_window_t(window.winId()));
    return !desktops || desktops->window == kAllDesktops || desktops->window == desktops->current;
}

bool isIconic(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return false;
    const xcb_atom_t wmState = X11Connection::atom(connection, "WM_STATE");
    return wmState != XCB_ATOM_NONE && firstValue(connection, xcb_window_t(window.winId()), "WM_STATE", wmState) == kIconicState;
}

void bringToUser(QWindow& window)
{
    xcb_connection_t* connection = X11Connection::application();
    if (!connection)
        return;
    const xcb_window_t id = xcb_window_t(window.winId());
    if (managerRuns(connection)) {
        // Both requests reach the manager in this order: the window comes to this desktop first, so that
        // activating it does not take the user to the desktop it was on.
        const std::optional<Desktops> desktops = desktopsOf(connection, id);
        if (desktops && desktops->window != kAllDesktops && desktops->window != desktops->current)
            sendToManager(connection, id, "_NET_WM_DESKTOP", {desktops->current, kSourceUser});
        sendToManager(connection, id, "_NET_ACTIVE_WINDOW", {kSourceUser, XCB_CURRENT_TIME, XCB_WINDOW_NONE});
        xcb_flush(connection);
        return;
    }
    // No manager maps an iconic window again or takes its iconic state away: this client does both, and
    // Qt, which follows WM_STATE, no longer counts the window as minimised.
    const xcb_atom_t wmState = X11Connection::atom(connection, "WM_STATE");
    const bool iconic = isIconic(window);
    xcb_get_window_attributes_reply_t* attributes
        = xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, id), nullptr);
    const bool unmapped = attributes && attributes->map_state == XCB_MAP_STATE_UNMAPPED;
    std::free(attributes);
    if (iconic || unmapped)
        xcb_map_window(connection, id);
    if (iconic) {
        const uint32_t normal[] = {kNormalState, XCB_WINDOW_NONE};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, wmState, wmState, 32, 2, normal);
    }
    const uint32_t above[] = {XCB_STACK_MODE_ABOVE};
    xcb_configure_window(connection, id, XCB_CONFIG_WINDOW_STACK_MODE, above);
    // The map request goes first on this connection, so the window is viewable when the focus comes.
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
    xcb_flush(connection);
}

} // namespace X11WindowHints

} // namespace sonvela
