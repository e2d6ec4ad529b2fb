#include "platform/x11/X11CompositorWatch.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>

#include <string>

// Xlib last: its macros clash with Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/Xfixes.h>

namespace sonvela {

X11CompositorWatch::X11CompositorWatch(QObject* parent)
    : QObject(parent)
{
    // The display the application itself uses.
    const char* name = X11Connection::applicationDisplayName();
    if (!name)
        return;
    m_display = XOpenDisplay(name);
    if (!m_display)
        return;
    int errorBase = 0;
    int major = 5;
    int minor = 0;
    // The version is asked before any other request of the extension, as XFixes requires.
    if (!XFixesQueryExtension(m_display, &m_eventBase, &errorBase) || !XFixesQueryVersion(m_display, &major, &minor)) {
        XCloseDisplay(m_display);
        m_display = nullptr;
        return;
    }
    const int screen = DefaultScreen(m_display);
    const std::string selection = "_NET_WM_CM_S" + std::to_string(screen);
    m_selection = XInternAtom(m_display, selection.c_str(), False);
    XFixesSelectSelectionInput(m_display, RootWindow(m_display, screen), m_selection,
        XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask | XFixesSelectionClientCloseNotifyMask);
    // Listening first, then asking: an owner that comes between the two sends an event.
    m_composited = XGetSelectionOwner(m_display, m_selection) != None;
    m_notifier = new QSocketNotifier(ConnectionNumber(m_display), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11CompositorWatch::readEvents);
    // Events read from the socket while waiting for the owner wait in Xlib's queue, where the socket's
    // notification does not see them.
    readEventsLater();
}

X11CompositorWatch::~X11CompositorWatch()
{
    delete m_notifier;
    if (m_display)
        XCloseDisplay(m_display);
}

void X11CompositorWatch::readEvents()
{
    if (!m_display)
        return;
    bool composited = m_composited;
    // The server's word after each batch of changes, whatever order the events came in: asked once a pass, so
    // a client that changes the owner without pause cannot keep the watch asking.
    if (readOwnerChanges())
        composited = XGetSelectionOwner(m_display, m_selection) != None;
    // Asking is a round trip: events read off the socket together with its reply wait in Xlib's queue, where the
    // socket's notification does not see them, so a later pass of the event loop reads them.
    if (XQLength(m_display) > 0)
        readEventsLater();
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

bool X11CompositorWatch::readOwnerChanges()
{
    bool ownerChanged = false;
    // What Xlib has queued already and what the socket holds now; what comes meanwhile is left to the next pass.
    for (int pending = XPending(m_display); pending > 0; --pending) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == m_eventBase + XFixesSelectionNotify
            && reinterpret_cast<const XFixesSelectionNotifyEvent&>(event).selection == m_selection)
            ownerChanged = true;
    }
    return ownerChanged;
}

} // namespace sonvela
