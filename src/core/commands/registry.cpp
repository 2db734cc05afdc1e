#include "commands/registry.h"

#include "commands/history_commands.h"
#include "commands/settings_commands.h"

namespace ravo {

void register_commands(Dispatcher& dispatcher, CommandContext& context) {
  register_settings_commands(dispatcher, context);
  register_history_commands(dispatcher, context);
}

}  // namespace ravo
