// Opening an address or a file with the user's default application ("xdg-open" here, "open"
// on macOS). The program is started and not waited for.
#pragma once

#include <expected>
#include <string>

namespace ravo {
// Fails with the system's text when the opener cannot be started.
std::expected<void, std::string> open_with_default_app(const std::string& target);
}
