// Registers every command of the command table, family by family.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_commands(Dispatcher& dispatcher, CommandContext& context);
}
