/*
 * Turns a letter key and Qt modifiers into a lower-case keysym and an X core modifier mask, then
 * checks each raw XCB key press before Qt handles it. Other events go to the keyboard map so it
 * follows the server's layout.
 */
#include "platform/x11/X11ShortcutWatch.h"

#include "platform/x11/X11Connection.h"

#include <QCoreApplication>

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon.h>

namespace sonvela {

namespace {

// Shift+Control gives 1|4 = 5; modifiers other than the four add nothing.
uint16_t maskOf(Qt::KeyboardModifiers modifiers)
{
    uint16_t mask = 0;
    if (modifiers.testFlag(Qt::ShiftModifier))
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers.testFlag(Qt::ControlModifier))
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers.testFlag(Qt::AltModifier))
        mask |= XCB_MOD_MASK_1;
    if (modifiers.testFlag(Qt::MetaModifier))
        mask |= XCB_MOD_MASK_4;
    return mask;
}

} // namespace

X11ShortcutWatch::X11ShortcutWatch(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void(quint64)> pressed)
    // The keysyms of the letters are their lower-case ASCII codes.
    : m_keysym(key >= Qt::Key_A && key <= Qt::Key_Z ? XKB_KEY_a + (key - Qt::Key_A) : XKB_KEY_NoSymbol)
    , m_modifierMask(maskOf(modifiers))
    , m_pressed(std::move(pressed))
    , m_keyboard(X11Connection::application())
{
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11ShortcutWatch::~X11ShortcutWatch()
{
    // Skipped when the application is already gone, as at exit.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeNativeEventFilter(this);
}

bool X11ShortcutWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (m_keysym == XKB_KEY_NoSymbol || eventType != "xcb_generic_event_t" || !message)
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking bit 7, the sent-by-a-client flag, lets sent presses count too.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
        m_keyboard.follow(event);
        return false;
    }
    const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
    // Exact equality: one extra held modifier rejects the press.
    if (m_keyboard.shortcutModifiers(press->state) != m_modifierMask)
        return false;
    // The letter whatever Shift or Caps Lock make of it.
    if (xkb_keysym_to_lower(m_keyboard.shortcutSymbol(press->detail, press->state)) != m_keysym)
        return false;
    if (m_pressed)
        m_pressed(press->time);
    // Always false, so Qt still gets the press, matched or not.
    return false;
}

} // namespace sonvela
