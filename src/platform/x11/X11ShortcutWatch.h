#pragma once

#include <QAbstractNativeEventFilter>
#include <Qt>

#include <functional>

namespace sonvela {

// Sees every press of one letter key with given modifiers that the X server sends to a window of the
// application, before Qt handles it: Qt drops a press to a window a modal window blocks before any event
// filter sees it. The press still goes on to Qt. `pressed` gets the press's X server time, which Qt gives
// the key event it makes of the same press as its timestamp. Needs a QCoreApplication; nothing off X11.
class X11ShortcutWatch final : public QAbstractNativeEventFilter {
public:
    // `key` is a letter, Qt::Key_A to Qt::Key_Z; `modifiers` among Shift, Control, Alt and Meta must be
    // exactly those held (Caps Lock and Num Lock do not matter).
    X11ShortcutWatch(Qt::Key key, Qt::KeyboardModifiers modifiers, std::function<void(quint64 timestamp)> pressed);
    ~X11ShortcutWatch() override;
    X11ShortcutWatch(const X11ShortcutWatch&) = delete;
    X11ShortcutWatch& operator=(const X11ShortcutWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    unsigned long m_keysym;
    unsigned m_modifierMask;
    std::function<void(quint64)> m_pressed;
};

} // namespace sonvela
