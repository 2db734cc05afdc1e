// Captures started from the tray menu: the system capture tool runs on a thread of its own
// so that the menu returns at once; when the file exists the pages are told to open it.
#pragma once

#include "app/menu_handler.h"
#include "platform/shell.h"

namespace ravo {
// Chooses "<uuid>.png" in the capture directory and starts the capture thread. A thread that
// cannot be started is logged and the program goes on.
void start_tray_capture(Shell& shell, TrayCaptureKind kind);
}  // namespace ravo
