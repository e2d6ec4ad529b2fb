#pragma once

#include <cstdlib>

namespace sonvela::test {

// The test services run two X displays: the shared one every window test uses, and a desktop display
// for the cases that need the screen to themselves (they drive the real pointer, start a compositing
// manager or read the screen back), which CTest runs one at a time. Such a case carries
// SONVELA_ON_DESKTOP_DISPLAY=1; the program then moves to the display named in SONVELA_DESKTOP_DISPLAY
// before it connects, and every process it starts follows. Without the second display it stays where it is.
inline void useDesktopDisplayIfAsked()
{
    const char* asked = std::getenv("SONVELA_ON_DESKTOP_DISPLAY");
    const char* display = std::getenv("SONVELA_DESKTOP_DISPLAY");
    if (asked && asked[0] == '1' && display && display[0] != '\0')
        setenv("DISPLAY", display, 1);
}

} // namespace sonvela::test
