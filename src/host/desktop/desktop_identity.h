// Every window of the program names the installed menu entry, so that docks and task
// switchers show its icon and name: the Wayland app_id and the X11 WM_CLASS instance.
#pragma once

namespace ravo::desktop_identity {

// Before the QApplication: X11 takes a window's WM_CLASS instance from RESOURCE_NAME.
void before_application();
// After the QApplication: the desktop file name (the Wayland app_id), and RESOURCE_NAME back
// as it was, so that the programs Ravo starts (the browser, the file manager) keep their own.
void after_application();

}  // namespace ravo::desktop_identity
