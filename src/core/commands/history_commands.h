// get_upload_history.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_history_commands(Dispatcher& dispatcher, CommandContext& context);
}
