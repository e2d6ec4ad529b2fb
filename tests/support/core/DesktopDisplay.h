#pragma once

#include <cstdlib>
#include <cstring>

namespace sonvela::test {

// The test services run three X displays: the shared one every window test uses, and two desktop displays
// for the cases that need the screen to themselves (they drive the real pointer, start a compositing
// manager or read the screen back), each of which CTest gives to one case at a time. Such a case carries
// SONVELA_ON_DESKTOP_DISPLAY=1 or 2; the program then moves to the display named in SONVELA_DESKTOP_DISPLAY
// (or SONVELA_DESKTOP_DISPLAY_2) before it connects, and every process it starts follows. Without those
// displays it stays where it is.
inline void useDesktopDisplayIfAsked()
{
    const char* asked = std::getenv("SONVELA_ON_DESKTOP_DISPLAY");
    if (!asked || (std::strcmp(asked, "1") != 0 && std::strcmp(asked, "2") != 0))
        return;
    const char* display = std::getenv(std::strcmp(asked, "2") == 0 ? "SONVELA_DESKTOP_DISPLAY_2" : "SONVELA_DESKTOP_DISPLAY");
    if (display && display[0] != '\0')
        setenv("DISPLAY", display, 1);
}

} // namespace sonvela::test
