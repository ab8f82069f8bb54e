#pragma once
// Keeps a top-level window out of the taskbar and the pager.
//
// On X11 the window gets _NET_WM_STATE_SKIP_TASKBAR and
// _NET_WM_STATE_SKIP_PAGER each time it is about to be mapped. The state has
// to be on the window before the map request: a window manager reads it when
// it manages the window, and EWMH lets it drop _NET_WM_STATE whenever the
// window is withdrawn, so every hide and show needs it again. Qt keeps atoms it
// finds there when it writes its own states just before mapping. Wayland has
// no such hint; there, and on other platforms, this does nothing.

class QWidget;

namespace platform {

// Installs the hint on window (a top-level widget) for the rest of its life.
void KeepOffTaskbar(QWidget* window);

} // namespace platform
