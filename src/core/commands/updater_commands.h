// check_for_updates, download_latest_update and install_downloaded_update: the settings
// window's update check, download and installation.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_updater_commands(Dispatcher& dispatcher, CommandContext& context);
}
