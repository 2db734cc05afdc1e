// The events only the program sends to pages: the core's (tray choices, the editor to open,
// saved settings, upload progress) and the desktop host's global shortcuts. Pages act on them
// as on the user's own choices, so a page may not send one to another page (window.send):
// every event the program emits is listed here.
#pragma once

#include <string_view>

namespace ravo {

bool is_program_event(std::string_view name);

}  // namespace ravo
