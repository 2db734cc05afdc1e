// login, logout, check_auth and get_user_info: signing in to the cloud service and keeping
// its access token in config.json, which is the only place the token lives.
#pragma once

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {
void register_auth_commands(Dispatcher& dispatcher, CommandContext& context);
}
