#include "platform/x11/X11KeyboardMap.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

namespace sonvela {

namespace {

// The names xkbcommon gives the eight core modifiers, in the order of their bits in a core event's state.
constexpr const char* kCoreModifierNames[8] = {XKB_MOD_NAME_SHIFT, XKB_MOD_NAME_CAPS, XKB_MOD_NAME_CTRL, "Mod1", "Mod2",
    "Mod3", "Mod4", "Mod5"};

// A core event's state holds the XKB group in bits 13 and 14 for a client of the extension, as Qt is.
xkb_layout_index_t groupOf(uint16_t state)
{
    return (state >> 13) & 3;
}

// The XKB event types that announce a new map (xcb/xkb.h is no valid C++: a member is named "explicit").
constexpr uint8_t kXkbNewKeyboardNotify = 0;
constexpr uint8_t kXkbMapNotify = 1;

bool isLatin1(xkb_keysym_t symbol)
{
    return symbol >= 0x20 && symbol <= 0xff;
}

} // namespace

X11KeyboardMap::X11KeyboardMap(xcb_connection_t* connection)
    : m_connection(connection)
    , m_context(nullptr, xkb_context_unref)
    , m_keymap(nullptr, xkb_keymap_unref)
    , m_state(nullptr, xkb_state_unref)
{
    if (!m_connection)
        return;
    uint8_t firstEvent = 0;
    if (!xkb_x11_setup_xkb_extension(m_connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
            XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &firstEvent, nullptr))
        return;
    m_xkbEvent = firstEvent;
    // The map comes from the server: no rule or include files are read.
    m_context.reset(xkb_context_new(xkb_context_flags(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
}

X11KeyboardMap::~X11KeyboardMap() = default;

void X11KeyboardMap::follow(const xcb_generic_event_t* event)
{
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
        if (reinterpret_cast<const xcb_mapping_notify_event_t*>(event)->request != XCB_MAPPING_POINTER)
            m_stale = true;
        return;
    }
    if (m_xkbEvent == 0 || type != m_xkbEvent)
        return;
    // Every XKB event has its own type in the second byte. Any keyboard's change counts: the core
    // keyboard may be another device after it.
    const uint8_t xkbType = event->pad0;
    if (xkbType == kXkbNewKeyboardNotify || xkbType == kXkbMapNotify)
        m_stale = true;
}

uint16_t X11KeyboardMap::shortcutModifiers(uint16_t state)
{
    current();
    return state & 0xff & ~(XCB_MOD_MASK_LOCK | m_numLock);
}

uint32_t X11KeyboardMap::shortcutSymbol(xcb_keycode_t keycode, uint16_t state)
{
    if (!current())
        return XKB_KEY_NoSymbol;
    setLocks(state);
    xkb_state* keyboard = m_state.get();
    const xkb_keysym_t symbol = xkb_state_key_get_one_sym(keyboard, keycode);
    if (symbol == XKB_KEY_NoSymbol || isLatin1(symbol))
        return symbol;
    // The key's Latin-1 symbol in the first other group that has one at the key's level there.
    xkb_keymap* keymap = m_keymap.get();
    const xkb_layout_index_t group = xkb_state_key_get_layout(keyboard, keycode);
    const xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap, keycode);
    xkb_keysym_t latin = XKB_KEY_NoSymbol;
    for (xkb_layout_index_t other = 0; other < groups && latin == XKB_KEY_NoSymbol; ++other) {
        if (other == group)
            continue;
        const xkb_keysym_t* symbols = nullptr;
        const xkb_level_index_t level = xkb_state_key_get_level(keyboard, keycode, other);
        if (xkb_keymap_key_get_syms_by_level(keymap, keycode, other, level, &symbols) == 1 && isLatin1(symbols[0]))
            latin = symbols[0];
    }
    if (latin == XKB_KEY_NoSymbol)
        return symbol;
    // A symbol another key gives in the press's group names that key, not this one.
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        if (xkb_state_key_get_one_sym(keyboard, code) == latin)
            return symbol;
    }
    return latin;
}

bool X11KeyboardMap::current()
{
    if (!m_stale || !m_context)
        return bool(m_keymap);
    m_keymap.reset();
    m_state.reset();
    m_numLock = 0;
    const int32_t device = xkb_x11_get_core_keyboard_device_id(m_connection);
    if (device < 0)
        return false;
    m_keymap.reset(xkb_x11_keymap_new_from_device(m_context.get(), m_connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!m_keymap)
        return false;
    m_state.reset(xkb_state_new(m_keymap.get()));
    if (!m_state) {
        m_keymap.reset();
        return false;
    }
    m_stale = false;
    for (int bit = 0; bit < 8; ++bit)
        m_coreModifier[bit] = xkb_keymap_mod_get_index(m_keymap.get(), kCoreModifierNames[bit]);
    // The core bits that carry the map's Num Lock: the modifiers a press of the Num Lock key sets.
    xkb_keymap* keymap = m_keymap.get();
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        const xkb_keysym_t* symbols = nullptr;
        if (xkb_keymap_key_get_syms_by_level(keymap, code, 0, 0, &symbols) != 1 || symbols[0] != XKB_KEY_Num_Lock)
            continue;
        std::unique_ptr<xkb_state, void (*)(xkb_state*)> pressed(xkb_state_new(keymap), xkb_state_unref);
        if (!pressed)
            continue;
        xkb_state_update_key(pressed.get(), code, XKB_KEY_DOWN);
        const xkb_mod_mask_t set = xkb_state_serialize_mods(pressed.get(), XKB_STATE_MODS_EFFECTIVE);
        for (int bit = 0; bit < 8; ++bit) {
            if (m_coreModifier[bit] < 32 && (set & (xkb_mod_mask_t(1u) << m_coreModifier[bit])))
                m_numLock |= uint16_t(1u << bit);
        }
    }
    return true;
}

void X11KeyboardMap::setLocks(uint16_t state)
{
    xkb_state_update_mask(m_state.get(), 0, 0, xkbMask(state & (XCB_MOD_MASK_LOCK | m_numLock)), 0, 0, groupOf(state));
}

uint32_t X11KeyboardMap::xkbMask(uint16_t coreBits) const
{
    xkb_mod_mask_t mask = 0;
    for (int bit = 0; bit < 8; ++bit) {
        if ((coreBits & (1u << bit)) && m_coreModifier[bit] < 32)
            mask |= xkb_mod_mask_t(1u) << m_coreModifier[bit];
    }
    return mask;
}

} // namespace sonvela
