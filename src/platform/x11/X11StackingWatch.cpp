#include "platform/x11/X11StackingWatch.h"

#include "platform/x11/X11Connection.h"

#include <QSocketNotifier>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace sonvela {

namespace {

// Calls that may follow one another at once (a user opening a few windows in a row); past them, one more
// call each kRefillMs, so a program that raises its window whenever another window moves is answered at
// most once a second.
constexpr double kBurst = 3;
constexpr qint64 kRefillMs = 1000;

// While events keep coming (a window dragged about sends hundreds a second), they are read together at
// most every kReadPauseMs: a wake-up of the event loop for each costs more than all the rest.
constexpr int kReadPauseMs = 50;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool overlap(int ax, int ay, int aw, int ah, int bx, int by, int bw, int bh)
{
    return ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah;
}

} // namespace

X11StackingWatch::X11StackingWatch(std::function<std::vector<QWindow*>()> kept, std::function<void()> covered, QObject* parent)
    : QObject(parent)
    , m_kept(std::move(kept))
    , m_covered(std::move(covered))
    , m_allowance(kBurst)
    , m_allowanceAt(nowMs())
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
    m_root = screen.data->root;
    // Listening first, then reading the tree: nothing falls between the two.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    synchronise();
    m_callTimer = new QTimer(this);
    m_callTimer->setSingleShot(true);
    connect(m_callTimer, &QTimer::timeout, this, &X11StackingWatch::callIfCovered);
    m_readTimer = new QTimer(this);
    m_readTimer->setSingleShot(true);
    connect(m_readTimer, &QTimer::timeout, this, &X11StackingWatch::readEvents);
    m_notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &X11StackingWatch::readEvents);
    // Events read from the socket while waiting for the tree wait in the connection's queue, where the
    // socket's notification does not see them.
    QMetaObject::invokeMethod(this, &X11StackingWatch::readEvents, Qt::QueuedConnection);
}

X11StackingWatch::~X11StackingWatch()
{
    delete m_notifier;
    if (m_connection)
        xcb_disconnect(m_connection);
}

void X11StackingWatch::synchronise()
{
    m_stack.clear();
    m_desynchronised = false;
    const xcb_query_tree_cookie_t treeCookie = xcb_query_tree(m_connection, m_root);
    m_treeSequence = treeCookie.sequence;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(m_connection, treeCookie, nullptr);
    if (!tree)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    const int count = xcb_query_tree_children_length(tree);
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> cookies;
    cookies.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i)
        cookies.emplace_back(xcb_get_window_attributes(m_connection, children[i]), xcb_get_geometry(m_connection, children[i]));
    m_stack.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // Replies from after the tree was read are newer than it; the events since then bring both up to date.
        xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(m_connection, cookies[i].first, nullptr);
        xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(m_connection, cookies[i].second, nullptr);
        if (attributes && geometry) {
            m_stack.push_back(TopLevel {children[i], geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                geometry->height + 2 * geometry->border_width, attributes->map_state != XCB_MAP_STATE_UNMAPPED,
                !attributes->override_redirect});
        }
        std::free(attributes);
        std::free(geometry);
    }
    std::free(tree);
}

void X11StackingWatch::readEvents()
{
    if (!m_connection)
        return;
    int read = 0;
    const bool changed = takeEvents(&read);
    if (xcb_connection_has_error(m_connection)) {
        m_notifier->setEnabled(false);
        m_readTimer->stop();
        m_callTimer->stop();
        return;
    }
    if (changed)
        scheduleCall();
    // After events, the next ones are read a moment later, together; after a quiet moment, at once again.
    m_notifier->setEnabled(read == 0);
    if (read > 0)
        m_readTimer->start(kReadPauseMs);
}

bool X11StackingWatch::takeEvents(int* read)
{
    m_keptIds.clear();
    for (QWindow* window : m_kept()) {
        if (window)
            m_keptIds.push_back(uint32_t(window->winId()));
    }
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        if (read)
            ++*read;
        // Sequence numbers wrap: the difference's sign tells which is older.
        if (int32_t(event->full_sequence - m_treeSequence) >= 0)
            changed = apply(event, event->response_type & ~0x80) || changed;
        std::free(event);
        if (m_desynchronised) {
            synchronise();
            changed = true;
        }
    }
    return changed;
}

bool X11StackingWatch::apply(const void* event, uint8_t type)
{
    const auto moveTo = [this](int from, int to) {
        const TopLevel window = m_stack[std::size_t(from)];
        m_stack.erase(m_stack.begin() + from);
        m_stack.insert(m_stack.begin() + (to > from ? to - 1 : to), window);
    };
    switch (type) {
    case XCB_CREATE_NOTIFY: {
        const auto* created = static_cast<const xcb_create_notify_event_t*>(event);
        if (created->parent != m_root)
            return false;
        if (const int at = indexOf(created->window); at >= 0)
            m_stack.erase(m_stack.begin() + at);
        // A new window lies on top of its siblings, unmapped.
        m_stack.push_back(TopLevel {created->window, created->x, created->y, created->width + 2 * created->border_width,
            created->height + 2 * created->border_width, false, !created->override_redirect});
        return false;
    }
    case XCB_DESTROY_NOTIFY: {
        const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(event);
        if (const int at = indexOf(destroyed->window); at >= 0)
            m_stack.erase(m_stack.begin() + at);
        return false;
    }
    case XCB_UNMAP_NOTIFY: {
        const auto* unmapped = static_cast<const xcb_unmap_notify_event_t*>(event);
        if (const int at = indexOf(unmapped->window); at >= 0)
            m_stack[std::size_t(at)].mapped = false;
        return false;
    }
    case XCB_MAP_NOTIFY: {
        const auto* mapped = static_cast<const xcb_map_notify_event_t*>(event);
        const int at = indexOf(mapped->window);
        if (at < 0) {
            m_desynchronised = true;
            return false;
        }
        TopLevel& window = m_stack[std::size_t(at)];
        window.mapped = true;
        window.ordinary = !mapped->override_redirect;
        return isKept(window.id) || covers(at);
    }
    case XCB_CONFIGURE_NOTIFY: {
        const auto* configured = static_cast<const xcb_configure_notify_event_t*>(event);
        if (configured->event != m_root)
            return false;
        const int at = indexOf(configured->window);
        const int sibling = configured->above_sibling == XCB_WINDOW_NONE ? -1 : indexOf(configured->above_sibling);
        if (at < 0 || (configured->above_sibling != XCB_WINDOW_NONE && sibling < 0)) {
            m_desynchronised = true;
            return false;
        }
        const bool coveredBefore = covers(at);
        TopLevel& window = m_stack[std::size_t(at)];
        window.x = configured->x;
        window.y = configured->y;
        window.width = configured->width + 2 * configured->border_width;
        window.height = configured->height + 2 * configured->border_width;
        window.ordinary = !configured->override_redirect;
        // Restacked: the sibling directly beneath it is another one now.
        const bool restacked = at == 0 ? sibling != -1 : sibling != at - 1;
        int now = at;
        if (restacked) {
            moveTo(at, sibling + 1);
            now = sibling + 1 > at ? sibling : sibling + 1;
        }
        if (isKept(configured->window))
            return true;
        return covers(now) && (restacked || !coveredBefore);
    }
    case XCB_CIRCULATE_NOTIFY: {
        const auto* circulated = static_cast<const xcb_circulate_notify_event_t*>(event);
        const int at = indexOf(circulated->window);
        if (at < 0) {
            m_desynchronised = true;
            return false;
        }
        const bool onTop = circulated->place == XCB_PLACE_ON_TOP;
        moveTo(at, onTop ? int(m_stack.size()) : 0);
        return isKept(circulated->window) || (onTop && covers(int(m_stack.size()) - 1));
    }
    case XCB_REPARENT_NOTIFY: {
        const auto* reparented = static_cast<const xcb_reparent_notify_event_t*>(event);
        if (reparented->parent == m_root) {
            // Back on the root window (a window manager letting go of it): its size is not in the event.
            m_desynchronised = true;
        } else if (const int at = indexOf(reparented->window); at >= 0) {
            m_stack.erase(m_stack.begin() + at);
        }
        return false;
    }
    case XCB_GRAVITY_NOTIFY: {
        const auto* moved = static_cast<const xcb_gravity_notify_event_t*>(event);
        if (const int at = indexOf(moved->window); at >= 0) {
            m_stack[std::size_t(at)].x = moved->x;
            m_stack[std::size_t(at)].y = moved->y;
        }
        return false;
    }
    default:
        return false;
    }
}

int X11StackingWatch::indexOf(uint32_t id) const
{
    for (std::size_t i = m_stack.size(); i > 0; --i) {
        if (m_stack[i - 1].id == id)
            return int(i - 1);
    }
    return -1;
}

bool X11StackingWatch::isKept(uint32_t id) const
{
    return std::find(m_keptIds.begin(), m_keptIds.end(), id) != m_keptIds.end();
}

// Whether the window at `index` is a mapped ordinary window over a mapped kept window beneath it.
bool X11StackingWatch::covers(int index) const
{
    const TopLevel& window = m_stack[std::size_t(index)];
    if (!window.mapped || !window.ordinary || m_keptIds.empty() || isKept(window.id))
        return false;
    for (int i = 0; i < index; ++i) {
        const TopLevel& below = m_stack[std::size_t(i)];
        if (below.mapped && isKept(below.id)
            && overlap(window.x, window.y, window.width, window.height, below.x, below.y, below.width, below.height))
            return true;
    }
    return false;
}

bool X11StackingWatch::covered() const
{
    for (int i = 0; i < int(m_stack.size()); ++i) {
        if (covers(i))
            return true;
    }
    return false;
}

void X11StackingWatch::scheduleCall()
{
    if (m_callTimer->isActive())
        return;
    const qint64 now = nowMs();
    m_allowance = std::min(kBurst, m_allowance + double(now - m_allowanceAt) / double(kRefillMs));
    m_allowanceAt = now;
    // Never from inside the socket's notification: the call talks to the server and may raise windows.
    const double wait = m_allowance >= 1 ? 0 : (1 - m_allowance) * double(kRefillMs);
    m_callTimer->start(int(std::ceil(wait)));
}

void X11StackingWatch::callIfCovered()
{
    // What arrived while waiting decides.
    takeEvents();
    if (xcb_connection_has_error(m_connection) || !covered())
        return;
    const qint64 now = nowMs();
    m_allowance = std::min(kBurst, m_allowance + double(now - m_allowanceAt) / double(kRefillMs));
    m_allowanceAt = now;
    if (m_allowance < 1) {
        m_callTimer->start(int(std::ceil((1 - m_allowance) * double(kRefillMs))));
        return;
    }
    m_allowance -= 1;
    m_covered();
}

} // namespace sonvela
