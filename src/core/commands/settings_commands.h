// get_settings, save_settings and set_skip_taskbar.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_settings_commands(Dispatcher& dispatcher, CommandContext& context);
}
