#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>

struct xkb_context;
struct xkb_keymap;
struct xkb_state;

namespace sonvela {

// The X server's keyboard map as it is now, for naming a key press the way Qt's shortcut matching names it.
// Xlib's own copy of the map is read once and never again here (Qt, not Xlib, reads the connection's
// events), so a layout switched while the application runs would be missed; this map is read again on the
// first use after the server announces a change: an XKB new-keyboard or map notification, or a core
// MappingNotify. Those come through Qt's native event filters like every other event: hand each one to
// `follow`. Main thread only.
class X11KeyboardMap final {
public:
    // A map of the server behind `connection` (Qt's own); with a null connection it names nothing.
    explicit X11KeyboardMap(xcb_connection_t* connection);
    ~X11KeyboardMap();
    X11KeyboardMap(const X11KeyboardMap&) = delete;
    X11KeyboardMap& operator=(const X11KeyboardMap&) = delete;

    // Notes a change of the keyboard map that `event` announces; any other event is ignored.
    void follow(const xcb_generic_event_t* event);

    // The modifier bits of a core event's state (Shift, Lock, Control, Mod1 … Mod5) without Caps Lock and
    // Num Lock, which name no shortcut.
    uint16_t shortcutModifiers(uint16_t state);

    // The symbol that names the key for shortcuts: the key's symbol in the press's group at its first
    // level (Caps Lock and Num Lock taken as they are); when that is no Latin-1 symbol, the Latin-1 symbol
    // the key has in the first other group, unless a key of the press's group gives it already (a Russian
    // and an English layout: Ctrl and the key of Q name Ctrl+Q in either). 0 (no symbol) when there is
    // no map.
    uint32_t shortcutSymbol(xcb_keycode_t keycode, uint16_t state);

private:
    // The map read again when the server has changed it since; whether there is one.
    bool current();
    // The state of the keyboard in a core event's state: the group and the lock modifiers, nothing held.
    void setLocks(uint16_t state);
    // The XKB modifier mask of core modifier bits.
    uint32_t xkbMask(uint16_t coreBits) const;

    xcb_connection_t* m_connection;
    // The first event code of the XKB extension on the connection, 0 without it.
    uint8_t m_xkbEvent = 0;
    // Whether the server has announced a change since the map was read.
    bool m_stale = true;
    std::unique_ptr<xkb_context, void (*)(xkb_context*)> m_context;
    std::unique_ptr<xkb_keymap, void (*)(xkb_keymap*)> m_keymap;
    std::unique_ptr<xkb_state, void (*)(xkb_state*)> m_state;
    // The core modifier bits Num Lock sets in this map.
    uint16_t m_numLock = 0;
    // The map's modifier index of each core modifier bit (Shift, Lock, Control, Mod1 … Mod5).
    uint32_t m_coreModifier[8] = {};
};

} // namespace sonvela
