#pragma once

class QWindow;

namespace sonvela {

// Window-manager hints Qt has no flag for, on X11 (EWMH). Other platforms ignore them.
namespace X11WindowHints {

// Asks the window manager to show the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and the
// _NET_WM_STATE_STICKY state). Call it before the window is first shown; the hints stay with the window.
void showOnAllDesktops(QWindow& window);

// Restacks `window` directly below `sibling` (both top-level windows); nothing off X11.
void stackBelow(QWindow& window, QWindow& sibling);

// Whether the window's _NET_WM_STATE property holds the named state (false off X11).
bool hasState(QWindow& window, const char* stateName);

} // namespace X11WindowHints

} // namespace sonvela
