#pragma once
// The pointer's screen position and the foreground window.
//
// On X11 the pointer can be read at any time (QCursor::pos asks the server).
// A Wayland client cannot read it outside its own surfaces, so there the
// position a tray host reported with its last click over the icon stands in
// (the StatusNotifierItem Activate and ContextMenu calls carry it).

#include "Messages.h"

#include <QPoint>

namespace platform {

// The pointer's position in screen coordinates.
QPoint GetCursorPos();

// Remembers where a tray host saw the pointer for the click it reported.
void NoteHostCursorPos(QPoint pos);

// Asks for wnd to become the foreground window. Linux desktops give the
// focus to a program only for a user's own action (X11 window managers
// ignore or defer such requests; Wayland has no request at all), and our
// application window is never mapped, so this does nothing and answers
// false, as the platform does when it refuses. Nothing depends on it: a
// popup menu grabs the pointer and keyboard while it is up.
bool SetForegroundWindow(HWND wnd);

} // namespace platform
