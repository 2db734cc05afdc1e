// get_settings, save_settings and set_skip_taskbar. A successful save also switches the login
// entry to match `auto_start` and broadcasts the saved record as the event "settings-saved".
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_settings_commands(Dispatcher& dispatcher, CommandContext& context);
}
