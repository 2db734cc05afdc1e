// compose_screenshot: the editor's output, its annotations laid over the capture in the core.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_editor_commands(Dispatcher& dispatcher, CommandContext& context);
}
