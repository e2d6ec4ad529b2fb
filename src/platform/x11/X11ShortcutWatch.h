#pragma once

#include "platform/x11/X11KeyboardMap.h"

#include <QAbstractNativeEventFilter>
#include <Qt>

#include <functional>

namespace sonvela {

// Sees every press of one letter key with given modifiers that the X server sends to a window of the
// application, before Qt handles it: Qt drops a press to a window a modal window blocks before any event
// filter sees it. The press still goes on to Qt. `pressed` gets the press's X server time, which Qt gives
// the key event it makes of the same press as its timestamp. The key is named through the keyboard map the
// server has at the time of the press, as Qt's shortcut matching names it (with the Latin fallback of a
// non-Latin layout). Needs a QCoreApplication; nothing off X11.
class X11ShortcutWatch final : public QAbstractNativeEventFilter {
public:
    // `key` is a letter, Qt::Key_A to Qt::Key_Z; `modifiers` among Shift, Control, Alt (Mod1) and Meta
    // (Mod4) must be exactly those held: a press with any other modifier held (AltGr, Hyper …) is no
    // shortcut, while Caps Lock and Num Lock do not matter.
    X11ShortcutWatch(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void(quint64 timestamp)> pressed);
    ~X11ShortcutWatch() override;
    X11ShortcutWatch(const X11ShortcutWatch&) = delete;
    X11ShortcutWatch& operator=(const X11ShortcutWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    uint32_t m_keysym;
    uint16_t m_modifierMask;
    std::function<void(quint64)> m_pressed;
    X11KeyboardMap m_keyboard;
};

} // namespace sonvela
