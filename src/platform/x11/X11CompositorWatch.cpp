#include "platform/x11/X11CompositorWatch.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <string>

namespace sonvela {

X11CompositorWatch::X11CompositorWatch(QObject* parent)
    : QObject(parent)
{
    // The display the application itself uses.
    const char* name = X11Connection::applicationDisplayName();
    if (!name)
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(name, &screenNumber);
    const xcb_query_extension_reply_t* xfixes
        = xcb_connection_has_error(m_connection) ? nullptr : xcb_get_extension_data(m_connection, &xcb_xfixes_id);
    // The version is asked before any other request of the extension, as XFixes requires.
    xcb_xfixes_query_version_reply_t* version = xfixes && xfixes->present
        ? xcb_xfixes_query_version_reply(m_connection, xcb_xfixes_query_version(m_connection, 5, 0), nullptr)
        : nullptr;
    if (!version) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    std::free(version);
    m_selectionNotify = uint8_t(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    m_selection = X11Connection::atom(m_connection, ("_NET_WM_CM_S" + std::to_string(screenNumber)).c_str());
    xcb_xfixes_select_selection_input(m_connection, screen.data->root, m_selection,
        XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY
            | XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    // Listening first, then asking: an owner that comes between the two sends an event after the answer.
    const xcb_get_selection_owner_cookie_t asked = xcb_get_selection_owner(m_connection, m_selection);
    m_askedAt = asked.sequence;
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(m_connection, asked, nullptr);
    m_composited = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11CompositorWatch::readEvents);
    // Events read from the socket while waiting for the owner wait in the connection's queue, where the
    // socket's notification does not see them.
    readEventsLater();
}

X11CompositorWatch::~X11CompositorWatch()
{
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11CompositorWatch::readEvents()
{
    if (!m_connection || !m_notifier->isEnabled())
        return;
    bool composited = m_composited;
    // Each polled event takes at most one read of the socket (a few kilobytes), and only when the
    // connection's queue is empty.
    int read = 0;
    while (read < kMostEventsPerPass) {
        xcb_generic_event_t* event = xcb_poll_for_event(m_connection);
        if (!event)
            break;
        ++read;
        // Each change tells the owner it left, in the order the server made them; those from before the
        // question are in its answer. Sequence numbers wrap: the difference's sign tells which is older.
        if ((event->response_type & 0x7f) == m_selectionNotify && int32_t(event->full_sequence - m_askedAt) >= 0) {
            const auto* change = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (change->selection == m_selection)
                composited = change->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER && change->owner != XCB_WINDOW_NONE;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection)) {
        // The server is gone: the last word stands.
        m_notifier->setEnabled(false);
    } else if (read == kMostEventsPerPass) {
        // More may wait in the connection's queue, where the socket's notification does not see them.
        readEventsLater();
    }
    if (m_passObserver)
        m_passObserver(read);
    if (composited == m_composited)
        return;
    m_composited = composited;
    emit compositedChanged(composited);
}

void X11CompositorWatch::readEventsLater()
{
    if (m_readingLater)
        return;
    m_readingLater = true;
    QMetaObject::invokeMethod(this, [this] {
        m_readingLater = false;
        readEvents();
    }, Qt::QueuedConnection);
}

} // namespace sonvela
