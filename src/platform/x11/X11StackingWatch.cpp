#include "platform/x11/X11StackingWatch.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <cstdlib>

namespace sonvela {

X11StackingWatch::X11StackingWatch(std::function<void()> changed, QObject* parent)
    : QObject(parent)
    , m_changed(std::move(changed))
{
    // The display the application itself uses.
    const char* display = X11Connection::applicationDisplayName();
    if (!display)
        return;
    int screenNumber = 0;
    m_connection = xcb_connect(display, &screenNumber);
    if (xcb_connection_has_error(m_connection)) {
        xcb_disconnect(m_connection);
        m_connection = nullptr;
        return;
    }
    xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber && screen.rem > 0; ++i)
        xcb_screen_next(&screen);
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, screen.data->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11StackingWatch::readEvents);
}

X11StackingWatch::~X11StackingWatch()
{
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11StackingWatch::readEvents()
{
    bool restacked = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const uint8_t type = event->response_type & ~0x80;
        restacked = restacked || type == XCB_CONFIGURE_NOTIFY || type == XCB_MAP_NOTIFY;
        std::free(event);
    }
    if (xcb_connection_has_error(m_connection))
        m_notifier->setEnabled(false);
    if (!restacked || m_pending)
        return;
    // Not from inside the socket's notification: the callback talks to the server and may raise windows.
    m_pending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_pending = false;
            m_changed();
        },
        Qt::QueuedConnection);
}

} // namespace sonvela
