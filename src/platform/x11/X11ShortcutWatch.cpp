#include "platform/x11/X11ShortcutWatch.h"

#include "platform/x11/X11Connection.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

// Xlib last: its macros (None, Bool …) clash with Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace sonvela {

namespace {

// The core protocol's modifier bits that make a shortcut; the lock bits and the rest are left out.
constexpr unsigned kShortcutModifiers = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned maskOf(Qt::KeyboardModifiers modifiers)
{
    unsigned mask = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        mask |= ShiftMask;
    if (modifiers.testFlag(Qt::ControlModifier))
        mask |= ControlMask;
    if (modifiers.testFlag(Qt::AltModifier))
        mask |= Mod1Mask;
    if (modifiers.testFlag(Qt::MetaModifier))
        mask |= Mod4Mask;
    return mask;
}

} // namespace

X11ShortcutWatch::X11ShortcutWatch(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void(quint64)> pressed)
    // The keysyms of the letters are their lower-case ASCII codes.
    : m_keysym(key >= Qt::Key_A && key <= Qt::Key_Z ? XK_a + (key - Qt::Key_A) : NoSymbol)
    , m_modifierMask(maskOf(modifiers))
    , m_pressed(std::move(pressed))
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ShortcutWatch::~X11ShortcutWatch()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool X11ShortcutWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_keysym == NoSymbol || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    if ((press->state & kShortcutModifiers) != m_modifierMask)
        return false;
    Display* display = X11Connection::applicationDisplay();
    if (!display)
        return false;
    // The symbol of the key's first level in the keyboard group in use: the letter whatever Shift does.
    const unsigned group = (press->state >> 13) & 3;
    if (XkbKeycodeToKeysym(display, press->detail, int(group), 0) != m_keysym)
        return false;
    if (m_pressed)
        m_pressed(press->time);
    return false;
}

} // namespace sonvela
