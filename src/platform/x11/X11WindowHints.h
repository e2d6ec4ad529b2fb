#pragma once

class QWindow;

namespace sonvela {

// Window-manager hints Qt has no flag for, on X11 (EWMH). Other platforms ignore them.
namespace X11WindowHints {

// Asks the window manager to show the window on every desktop (_NET_WM_DESKTOP 0xFFFFFFFF and the
// _NET_WM_STATE_STICKY state). Call it before the window is first shown; the hints stay with the window.
void showOnAllDesktops(QWindow& window);

// Restacks `window` directly below, or directly above, `sibling` (both top-level windows); nothing off X11.
void stackBelow(QWindow& window, QWindow& sibling);
void stackAbove(QWindow& window, QWindow& sibling);

// Lets the window take the pointer over its whole area, at its present size and at every later one, by
// removing its input shape. Qt gives a window that stops being transparent for input an input shape of the
// size it has at that moment, which a later resize does not follow. Call it after clearing
// Qt::WindowTransparentForInput.
void takePointerEverywhere(QWindow& window);

// Whether the window's _NET_WM_STATE property holds the named state (false off X11).
bool hasState(QWindow& window, const char* stateName);

// Whether the window manager shows the window on the desktop the user is on: true for a window on every
// desktop, without a manager or desktops, and off X11.
bool isOnCurrentDesktop(QWindow& window);

// Whether the window is iconic on the X server (its WM_STATE, which the window manager keeps, says so);
// false off X11.
bool isIconic(QWindow& window);

// Brings a shown top-level window before the user, as a pager does at the user's request: under a window
// manager, moved to the desktop the user is on (_NET_WM_DESKTOP) and un-minimised, raised and activated
// (_NET_ACTIVE_WINDOW from a pager, which focus-stealing prevention lets through); without one, an iconic
// window (as a manager that has gone left it) is mapped again and marked normal, then raised and given the
// keyboard focus. Nothing off X11.
void bringToUser(QWindow& window);

} // namespace X11WindowHints

} // namespace sonvela
