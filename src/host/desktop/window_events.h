// What the host does with window events, by label: the main window is never closed, only
// hidden, so its page keeps its state for the next time the tray shows it.
#pragma once

#include <string>

namespace ravo::window_events {

enum class CloseDecision { close, hide };

// Called for every close request (platform close shortcut, window manager, page).
CloseDecision close_requested(const std::string& label);
// Called once a window is gone.
void destroyed(const std::string& label);

}  // namespace ravo::window_events
