// capture_region_interactive, capture_fullscreen, capture_region, crop_screenshot,
// get_monitors and get_temp_path.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_screenshot_commands(Dispatcher& dispatcher, CommandContext& context);
}
