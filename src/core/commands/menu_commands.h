// show_burger_menu (the main window's native menu), open_history (the upload history on the
// service's web site, signed in with the stored token) and open_web_page (the site's password
// reset, sign-up and account pages).
#pragma once

#include <cstdint>
#include <string>

#include "commands/context.h"
#include "dispatch/dispatcher.h"

namespace ravo {

void register_menu_commands(Dispatcher& dispatcher, CommandContext& context);

// web base + "/login/" + token + "/" + md5(token + seconds) + "/" + seconds.
std::string signed_login_address(const std::string& web_base, const std::string& token, std::int64_t unix_seconds);

}  // namespace ravo
