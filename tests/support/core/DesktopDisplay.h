#pragma once

#include <cstdlib>
#include <cstring>

namespace sonvela::test {

// The test services run five X displays: the shared one every window test uses, two desktop displays for
// the cases that need the screen to themselves (they drive the real pointer, start a compositing manager or
// read the screen back), each of which CTest gives to one case at a time, and two such displays run by a
// window manager (openbox, xfwm4) for the window tests that must hold under one. Such a case carries
// SONVELA_ON_DESKTOP_DISPLAY=1, 2, openbox or xfwm4; the program then moves to the display named in
// SONVELA_DESKTOP_DISPLAY, SONVELA_DESKTOP_DISPLAY_2, SONVELA_OPENBOX_DISPLAY or SONVELA_XFWM4_DISPLAY before it
// connects, and every process it starts follows. Without those displays it stays where it is.
inline void useDesktopDisplayIfAsked()
{
    struct Choice {
        const char* asked;
        const char* variable;
    };
    static constexpr Choice choices[] = {
        {"1", "SONVELA_DESKTOP_DISPLAY"},
        {"2", "SONVELA_DESKTOP_DISPLAY_2"},
        {"openbox", "SONVELA_OPENBOX_DISPLAY"},
        {"xfwm4", "SONVELA_XFWM4_DISPLAY"},
    };
    const char* asked = std::getenv("SONVELA_ON_DESKTOP_DISPLAY");
    if (!asked)
        return;
    for (const Choice& choice : choices) {
        if (std::strcmp(asked, choice.asked) != 0)
            continue;
        const char* display = std::getenv(choice.variable);
        if (display && display[0] != '\0')
            setenv("DISPLAY", display, 1);
        return;
    }
}

} // namespace sonvela::test
