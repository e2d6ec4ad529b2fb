#pragma once

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

namespace sonvela::test {

// Presses keys on the X server's keyboard through XTest, from a connection of its own to DISPLAY, so the
// presses go through the server's keyboard map, grabs and focus like a user's. Keys are key codes, as the
// keyboard sends them whatever the map makes of them. Each call returns whether the server took every
// press and release; what the application makes of them comes later, for the caller to wait for.
class KeyboardDriver {
public:
    // Presses `keys` in order and releases them in the reverse order (Ctrl, then Q: Ctrl+Q).
    static bool chord(std::initializer_list<xcb_keycode_t> keys)
    {
        std::vector<xcb_keycode_t> order(keys);
        std::vector<std::pair<uint8_t, xcb_keycode_t>> events;
        for (xcb_keycode_t key : order)
            events.emplace_back(XCB_KEY_PRESS, key);
        for (auto key = order.rbegin(); key != order.rend(); ++key)
            events.emplace_back(XCB_KEY_RELEASE, *key);
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        bool ok = !xcb_connection_has_error(connection);
        for (const auto& [type, key] : events) {
            if (!ok)
                break;
            xcb_generic_error_t* error = xcb_request_check(
                connection, xcb_test_fake_input_checked(connection, type, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0));
            ok = !error;
            std::free(error);
        }
        xcb_disconnect(connection);
        return ok;
    }
};

} // namespace sonvela::test
