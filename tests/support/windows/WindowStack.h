#pragma once

#include "support/core/EventLoop.h"

#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace sonvela::test {

// The X server's and the window manager's view of the test display's windows, read on the test's own
// connection, and the manager driven through wmctrl like a user's pager would (each call at most five
// seconds). Without a window manager the manager's lists are empty and wmctrl fails.
class WindowStack {
public:
    // The root window's children, bottom to top.
    static std::vector<xcb_window_t> order()
    {
        std::vector<xcb_window_t> result;
        xcb_query_tree_reply_t* tree = queryTree(root());
        if (!tree)
            return result;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        result.assign(children, children + xcb_query_tree_children_length(tree));
        std::free(tree);
        return result;
    }

    // The root window's child that holds `window` (the window itself, or a window manager's frame round it).
    static xcb_window_t topLevel(xcb_window_t window)
    {
        xcb_window_t current = window;
        for (int depth = 0; depth < 32; ++depth) {
            xcb_query_tree_reply_t* tree = queryTree(current);
            if (!tree)
                return current;
            const xcb_window_t parent = tree->parent;
            std::free(tree);
            if (parent == root() || parent == XCB_WINDOW_NONE)
                return current;
            current = parent;
        }
        return current;
    }

    // Where the top-level window holding `window` lies in order() (bottom 0), or -1.
    static int position(xcb_window_t window)
    {
        const std::vector<xcb_window_t> stack = order();
        const xcb_window_t top = topLevel(window);
        for (std::size_t i = 0; i < stack.size(); ++i) {
            if (stack[i] == top)
                return int(i);
        }
        return -1;
    }

    static bool viewable(xcb_window_t window)
    {
        xcb_get_window_attributes_reply_t* attributes
            = xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window), nullptr);
        const bool result = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        return result;
    }

    // Whether a window manager has announced itself on the root window.
    static bool managerRuns() { return !windows("_NET_SUPPORTING_WM_CHECK").empty(); }

    // The manager's stacking list (_NET_CLIENT_LIST_STACKING), bottom to top: the windows it manages.
    static std::vector<xcb_window_t> managedStacking() { return windows("_NET_CLIENT_LIST_STACKING"); }

    // The desktop the manager shows (_NET_CURRENT_DESKTOP), if it says.
    static std::optional<unsigned> currentDesktop()
    {
        const std::vector<uint32_t> desktop = cardinals("_NET_CURRENT_DESKTOP");
        return desktop.empty() ? std::nullopt : std::optional<unsigned>(desktop.front());
    }

    // Switches to desktop `index` and waits until the manager shows it.
    static bool switchDesktop(unsigned index)
    {
        return wmctrl({QStringLiteral("-s"), QString::number(index)})
            && runUntil([index] { return currentDesktop() == index; }, 3000);
    }

    // The desktop the manager keeps the window on (_NET_WM_DESKTOP), if it says.
    static std::optional<unsigned> desktopOf(xcb_window_t window)
    {
        const std::vector<uint32_t> desktop = values(window, "_NET_WM_DESKTOP", XCB_ATOM_CARDINAL);
        return desktop.empty() ? std::nullopt : std::optional<unsigned>(desktop.front());
    }

    // The number of desktops the manager offers (_NET_NUMBER_OF_DESKTOPS), 0 when it does not say.
    static unsigned desktopCount()
    {
        const std::vector<uint32_t> count = cardinals("_NET_NUMBER_OF_DESKTOPS");
        return count.empty() ? 0 : count.front();
    }

    // The window the manager calls active (_NET_ACTIVE_WINDOW), if it says.
    static std::optional<xcb_window_t> activeWindow()
    {
        const std::vector<xcb_window_t> active = windows("_NET_ACTIVE_WINDOW");
        return active.empty() ? std::nullopt : std::optional<xcb_window_t>(active.front());
    }

    // The window that has the keyboard focus on the X server.
    static xcb_window_t inputFocus()
    {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(connection(), xcb_get_input_focus(connection()), nullptr);
        const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return focus;
    }

    // The ICCCM state of a client window (WM_STATE: 1 normal, 3 iconic), if it has one.
    static std::optional<uint32_t> wmState(xcb_window_t window)
    {
        const xcb_atom_t type = atom("WM_STATE");
        const std::vector<uint32_t> state = type == XCB_ATOM_NONE ? std::vector<uint32_t>() : values(window, "WM_STATE", type);
        return state.empty() ? std::nullopt : std::optional<uint32_t>(state.front());
    }

    static constexpr uint32_t iconicState = 3;

    // Minimises a client window as a user does with the manager's button: the ICCCM request to the manager
    // (xdotool windowminimize), then waits until the manager has made it iconic. Without a manager the
    // test does the manager's part itself: it unmaps the window and marks it iconic, which is how a window
    // is left iconic when no manager runs.
    static bool minimise(xcb_window_t window)
    {
        if (managerRuns()) {
            QProcess process;
            process.start(QStringLiteral("xdotool"), {QStringLiteral("windowminimize"), QString::number(window)});
            if (!process.waitForFinished(5000) || process.exitCode() != 0)
                return false;
        } else {
            const xcb_atom_t type = atom("WM_STATE");
            const uint32_t iconic[] = {iconicState, XCB_WINDOW_NONE};
            xcb_unmap_window(connection(), window);
            xcb_change_property(connection(), XCB_PROP_MODE_REPLACE, window, type, type, 32, 2, iconic);
            xcb_flush(connection());
        }
        return runUntil([window] { return wmState(window) == iconicState && !viewable(window); }, 5000);
    }

    // Moves a client window to another desktop as a pager does (wmctrl -t).
    static bool moveToDesktop(xcb_window_t window, unsigned desktop)
    {
        return wmctrl({QStringLiteral("-i"), QStringLiteral("-r"), QStringLiteral("0x%1").arg(window, 0, 16),
                   QStringLiteral("-t"), QString::number(desktop)})
            && runUntil([window, desktop] { return desktopOf(window) == desktop; }, 3000);
    }

    // Waits until the manager has taken up every request the application has sent it so far (at most five
    // seconds): it handles its requests in order, and answers a request for the frame extents of a window
    // of the test's own (_NET_REQUEST_FRAME_EXTENTS), sent after them on the same connection, by setting
    // them. True at once without a manager.
    static bool managerCaughtUp()
    {
        if (!managerRuns())
            return true;
        xcb_connection_t* connection = WindowStack::connection();
        const xcb_window_t probe = xcb_generate_id(connection);
        xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, root(), -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
            XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_client_message_event_t request {};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = probe;
        request.type = atom("_NET_REQUEST_FRAME_EXTENTS");
        xcb_send_event(connection, 0, root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
            reinterpret_cast<const char*>(&request));
        xcb_flush(connection);
        const bool answered
            = runUntil([probe] { return !values(probe, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL).empty(); }, 5000);
        xcb_destroy_window(connection, probe);
        xcb_flush(connection);
        return answered;
    }

    // Activates the window as a pager would (raising and focusing it).
    static bool activate(xcb_window_t window)
    {
        return wmctrl({QStringLiteral("-i"), QStringLiteral("-a"), QStringLiteral("0x%1").arg(window, 0, 16)});
    }

    // A line for a test's log: the given windows' places bottom to top, named.
    static std::string describe(const std::vector<std::pair<std::string, xcb_window_t>>& named)
    {
        std::string text = "stacking, bottom to top:";
        for (xcb_window_t window : order()) {
            text += " 0x" + QString::number(window, 16).toStdString();
            for (const auto& [name, id] : named) {
                if (topLevel(id) == window)
                    text += "(" + name + ")";
            }
        }
        text += "; _NET_CLIENT_LIST_STACKING:";
        for (xcb_window_t window : managedStacking()) {
            text += " 0x" + QString::number(window, 16).toStdString();
            for (const auto& [name, id] : named) {
                if (id == window)
                    text += "(" + name + ")";
            }
        }
        return text;
    }

private:
    static xcb_connection_t* connection() { return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(); }

    static xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root; }

    static xcb_query_tree_reply_t* queryTree(xcb_window_t window)
    {
        return xcb_query_tree_reply(connection(), xcb_query_tree(connection(), window), nullptr);
    }

    static xcb_atom_t atom(const char* name)
    {
        xcb_intern_atom_reply_t* reply
            = xcb_intern_atom_reply(connection(), xcb_intern_atom(connection(), 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    static std::vector<uint32_t> values(const char* name, xcb_atom_t type) { return values(root(), name, type); }

    static std::vector<uint32_t> values(xcb_window_t window, const char* name, xcb_atom_t type)
    {
        std::vector<uint32_t> result;
        const xcb_atom_t property = atom(name);
        if (property == XCB_ATOM_NONE)
            return result;
        xcb_get_property_reply_t* reply
            = xcb_get_property_reply(connection(), xcb_get_property(connection(), 0, window, property, type, 0, 4096), nullptr);
        if (reply && reply->format == 32 && reply->type == type) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(reply));
            result.assign(data, data + xcb_get_property_value_length(reply) / 4);
        }
        std::free(reply);
        return result;
    }

    static std::vector<xcb_window_t> windows(const char* name) { return values(name, XCB_ATOM_WINDOW); }
    static std::vector<uint32_t> cardinals(const char* name) { return values(name, XCB_ATOM_CARDINAL); }

    static bool wmctrl(const QStringList& arguments)
    {
        QProcess process;
        process.start(QStringLiteral("wmctrl"), arguments);
        const bool ok = process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit
            && process.exitCode() == 0;
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
        runFor(100);
        return ok;
    }
};

} // namespace sonvela::test
