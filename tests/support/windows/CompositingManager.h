#pragma once

#include "support/core/EventLoop.h"

#include <QProcess>
#include <QStringList>

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace sonvela::test {

// Runs `xcompmgr -n` on the test's display for the life of the object, so translucent windows blend with
// what lies beneath them. It counts as started once it owns the selection _NET_WM_CM_S<screen> that names
// a screen's compositing manager, and as stopped once nothing owns it (each wait at most ten seconds).
// Stopped by its own process id.
class CompositingManager {
public:
    CompositingManager()
    {
        m_process.setProgram(QStringLiteral("xcompmgr"));
        m_process.setArguments({QStringLiteral("-n")});
        m_process.start();
        m_started = m_process.waitForStarted(5000)
            && runUntil([this] { return m_process.state() != QProcess::Running || runs(); }, 10000) && runs();
    }

    ~CompositingManager()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
        // The server lets the selection go once it has seen the manager's connection close.
        if (m_started)
            runUntil([] { return !runs(); }, 10000);
    }

    CompositingManager(const CompositingManager&) = delete;
    CompositingManager& operator=(const CompositingManager&) = delete;

    bool isRunning() const { return m_started && m_process.state() == QProcess::Running; }

    // The selection a compositing manager of `screen` owns, on `connection`; XCB_ATOM_NONE on failure.
    static xcb_atom_t selection(xcb_connection_t* connection, int screen)
    {
        const std::string name = "_NET_WM_CM_S" + std::to_string(screen);
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, uint16_t(name.size()), name.c_str()), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    // The owner of `selection` as the server has it now; XCB_WINDOW_NONE when nothing owns it.
    static xcb_window_t owner(xcb_connection_t* connection, xcb_atom_t selection)
    {
        xcb_get_selection_owner_reply_t* reply
            = xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
        const xcb_window_t window = reply ? reply->owner : xcb_window_t(XCB_WINDOW_NONE);
        std::free(reply);
        return window;
    }

    // Whether a compositing manager runs on the test display's default screen now, asked on a connection
    // of its own.
    static bool runs()
    {
        int screen = 0;
        xcb_connection_t* connection = xcb_connect(nullptr, &screen);
        bool owned = false;
        if (!xcb_connection_has_error(connection)) {
            const xcb_atom_t atom = selection(connection, screen);
            owned = atom != XCB_ATOM_NONE && owner(connection, atom) != XCB_WINDOW_NONE;
        }
        xcb_disconnect(connection);
        return owned;
    }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace sonvela::test
