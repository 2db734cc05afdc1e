// check_permissions and request_permission: which consents to capture are in place, and the
// system settings page where the user grants one.
#pragma once

#include <optional>
#include <string_view>

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {

// The privacy page of the system settings for a permission type, matched exactly; nullopt
// for a type that is not one of the four.
std::optional<std::string_view> privacy_settings_address(std::string_view permission_type);

void register_permissions_commands(Dispatcher& dispatcher, CommandContext& context);

}  // namespace ravo
