#pragma once
// The window services the units call by their Windows names.
//
// The application window is a hidden message window: it carries no taskbar
// button (no form of the program has one), so it has nothing to show or hide.
// There is no taskbar window to find and nothing whose redrawing could be
// locked. The calls keep their contracts so that the units read as designed.

#include "Messages.h"

namespace platform {

constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;

// A form's handle hides or shows the form; the application window and other
// hidden windows have nothing to show. Returns whether the window was visible
// before the call.
bool ShowWindow(HWND wnd, int cmdShow);
// Nothing to lock here: returns true.
bool LockWindowUpdate(HWND wndLock);
// There are no windows of other programs to find: 0.
HWND FindWindowA(const char* ClassName, const char* WindowName);
// The application window: whether the application is minimized. Any other
// window: false.
bool IsIconic(HWND wnd);

} // namespace platform
