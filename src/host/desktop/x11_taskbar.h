// The task-bar entry of a window on X11: the EWMH _NET_WM_STATE_SKIP_TASKBAR state. Qt has no
// portable switch for it, and Qt::Tool would also change how the window manager treats the
// window. Does nothing on other platforms.
#pragma once

class QWidget;

namespace ravo::x11 {

// For a window that is not mapped the property is written directly (Qt keeps atoms it does
// not manage when it maps the window); for a mapped one the window manager is asked, as EWMH
// requires. A window manager drops the state when a window is withdrawn, so callers apply it
// again before every show.
void set_skip_taskbar(QWidget* window, bool skip);

}  // namespace ravo::x11
