#include "platform/x11/X11WindowCapture.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>

#include <xcb/xcb.h>

#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

namespace sonvela {

namespace {

// Xlib reports errors through one process-wide handler; the capture swaps in its own while it talks to
// the server and counts what went wrong instead of ending the process.
int g_errors = 0;
int countError(Display*, XErrorEvent*)
{
    ++g_errors;
    return 0;
}

class ErrorTrap {
public:
    explicit ErrorTrap(Display* display)
        : m_display(display)
    {
        XSync(m_display, False);
        g_errors = 0;
        m_previous = XSetErrorHandler(countError);
    }
    ~ErrorTrap() { XSetErrorHandler(m_previous); }
    // Whether a request since the last look (or since the trap was set) failed.
    bool failed()
    {
        XSync(m_display, False);
        const bool any = g_errors != 0;
        g_errors = 0;
        return any;
    }

private:
    Display* m_display;
    int (*m_previous)(Display*, XErrorEvent*) = nullptr;
};

// Lets the server handle every request the application's own connection has made (drawing, mapping)
// before this connection reads pictures.
void syncApplicationConnection()
{
    // A plain core application (tools, tests) has no X11 connection of its own.
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = gui ? gui->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    xcb_flush(connection);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

// A ZPixmap image of 32 bits per pixel, read as ARGB; a 24-bit one gets an opaque alpha.
QImage toQImage(const XImage& source, int depth)
{
    QImage image(source.width, source.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < source.height; ++y) {
        const auto* from = reinterpret_cast<const uint32_t*>(source.data + qsizetype(y) * source.bytes_per_line);
        auto* to = reinterpret_cast<uint32_t*>(image.scanLine(y));
        if (depth == 32) {
            std::memcpy(to, from, size_t(source.width) * 4);
        } else {
            for (int x = 0; x < source.width; ++x)
                to[x] = from[x] | 0xFF000000u;
        }
    }
    return image;
}

} // namespace

struct X11WindowCapture::Connection {
    Display* display = nullptr;
    bool composite = false;
    bool sharedMemory = false;
    // One shared-memory segment, kept between captures and grown when a larger window needs it.
    XShmSegmentInfo segment {};
    size_t segmentSize = 0;

    ~Connection()
    {
        releaseSegment();
        if (display)
            XCloseDisplay(display);
    }

    void releaseSegment()
    {
        if (segmentSize == 0)
            return;
        XShmDetach(display, &segment);
        XSync(display, False);
        shmdt(segment.shmaddr);
        segment = {};
        segmentSize = 0;
    }

    bool ensureSegment(size_t size)
    {
        if (segmentSize >= size)
            return true;
        releaseSegment();
        segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (segment.shmid < 0)
            return false;
        segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
        // Marked for removal at once: it goes when both sides have detached, even if this process dies.
        shmctl(segment.shmid, IPC_RMID, nullptr);
        if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
            segment = {};
            return false;
        }
        segment.readOnly = False;
        if (!XShmAttach(display, &segment)) {
            shmdt(segment.shmaddr);
            segment = {};
            return false;
        }
        segmentSize = size;
        return true;
    }

    // The drawable through the shared segment; none when that path fails (the caller falls back).
    std::optional<QImage> readShared(Drawable drawable, const XWindowAttributes& attributes, ErrorTrap& trap)
    {
        std::optional<QImage> result;
        XImage* image = XShmCreateImage(display, attributes.visual, unsigned(attributes.depth), ZPixmap, nullptr,
            &segment, unsigned(attributes.width), unsigned(attributes.height));
        if (!image)
            return result;
        if (image->bits_per_pixel == 32 && ensureSegment(size_t(image->bytes_per_line) * size_t(image->height))) {
            image->data = segment.shmaddr;
            image->obdata = reinterpret_cast<char*>(&segment);
            if (XShmGetImage(display, drawable, image, 0, 0, AllPlanes) && !trap.failed())
                result = toQImage(*image, attributes.depth);
            else
                releaseSegment();
        }
        image->data = nullptr;
        XDestroyImage(image);
        return result;
    }
};

X11WindowCapture::X11WindowCapture(std::unique_ptr<Connection> connection)
    : m_connection(std::move(connection))
{
}

X11WindowCapture::~X11WindowCapture() = default;

std::unique_ptr<X11WindowCapture> X11WindowCapture::open()
{
    auto connection = std::make_unique<Connection>();
    connection->display = XOpenDisplay(nullptr);
    if (!connection->display)
        return nullptr;
    int event = 0;
    int error = 0;
    connection->composite = XCompositeQueryExtension(connection->display, &event, &error);
    connection->sharedMemory = XShmQueryExtension(connection->display);
    return std::unique_ptr<X11WindowCapture>(new X11WindowCapture(std::move(connection)));
}

std::optional<X11WindowCapture::WindowState> X11WindowCapture::windowState(unsigned long window)
{
    Display* display = m_connection->display;
    syncApplicationConnection();
    ErrorTrap trap(display);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || trap.failed())
        return std::nullopt;
    int x = 0;
    int y = 0;
    Window child = 0;
    XTranslateCoordinates(display, window, attributes.root, 0, 0, &x, &y, &child);
    if (trap.failed())
        return std::nullopt;
    return WindowState { attributes.map_state == IsViewable, QRect(x, y, attributes.width, attributes.height) };
}

std::optional<QImage> X11WindowCapture::windowImage(unsigned long window)
{
    Display* display = m_connection->display;
    syncApplicationConnection();
    ErrorTrap trap(display);
    XWindowAttributes attributes {};
    if (!XGetWindowAttributes(display, window, &attributes) || trap.failed() || attributes.map_state != IsViewable
        || attributes.width <= 0 || attributes.height <= 0)
        return std::nullopt;

    // The window's own off-screen pixmap while a compositing manager redirects it; otherwise (not
    // redirected: BadMatch) the window itself.
    Pixmap pixmap = 0;
    if (m_connection->composite) {
        pixmap = XCompositeNameWindowPixmap(display, window);
        if (trap.failed())
            pixmap = 0;
    }
    const Drawable drawable = pixmap ? pixmap : window;
    std::optional<QImage> result;

    if (m_connection->sharedMemory && attributes.depth >= 24)
        result = m_connection->readShared(drawable, attributes, trap);
    if (!result) {
        XImage* image = XGetImage(display, drawable, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
            AllPlanes, ZPixmap);
        if (image && !trap.failed() && image->bits_per_pixel == 32)
            result = toQImage(*image, attributes.depth);
        if (image)
            XDestroyImage(image);
    }
    if (pixmap)
        XFreePixmap(display, pixmap);
    trap.failed();
    return result;
}

std::vector<unsigned long> X11WindowCapture::windowsInStackingOrder(const std::vector<unsigned long>& windows)
{
    Display* display = m_connection->display;
    syncApplicationConnection();
    ErrorTrap trap(display);
    const Window root = DefaultRootWindow(display);

    // The top-level window (a child of the root, a window manager's frame where there is one) of each window.
    std::vector<std::pair<Window, unsigned long>> topLevels;
    for (const unsigned long window : windows) {
        Window current = window;
        for (int depth = 0; depth < 64; ++depth) {
            Window rootReturn = 0;
            Window parent = 0;
            Window* children = nullptr;
            unsigned int count = 0;
            if (!XQueryTree(display, current, &rootReturn, &parent, &children, &count)) {
                current = 0;
                break;
            }
            if (children)
                XFree(children);
            if (parent == root || parent == 0)
                break;
            current = parent;
        }
        if (current && !trap.failed())
            topLevels.emplace_back(current, window);
    }

    std::vector<unsigned long> ordered;
    Window rootReturn = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count))
        return ordered;
    for (unsigned int index = 0; index < count; ++index) {
        for (const auto& [topLevel, window] : topLevels) {
            if (topLevel == children[index])
                ordered.push_back(window);
        }
    }
    if (children)
        XFree(children);
    return ordered;
}

} // namespace sonvela
