#include "commands/permissions_commands.h"

#include <array>
#include <utility>

#include "app/logger.h"
#include "capture/system_capture_tool.h"
#include "platform/process.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::permissions"); }

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kPrivacyPages{{
    {"screen_recording", "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture"},
    {"accessibility", "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"},
    {"microphone", "x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"},
    {"camera", "x-apple.systempreferences:com.apple.preference.security?Privacy_Camera"},
}};

// macOS opens the page with `open`, without waiting for it or looking at whether it started.
// X11 desktops have no such pages, so there is nothing to open and the answer stays the same.
void open_privacy_page([[maybe_unused]] std::string_view address) {
#ifdef __APPLE__
  if (auto opener = Process::start("/usr/bin/open", {std::string(address)})) opener->detach();
#endif
}

Json check_permissions() {
  logger()->info("Checking permissions");
  Json answer = Json::object();
  // Accessibility, microphone and camera are reported as granted without a test.
  answer["screen_recording"] = capture_tool::screen_capture_permitted();
  answer["accessibility"] = true;
  answer["microphone"] = true;
  answer["camera"] = true;
  return answer;
}

CommandResult request_permission(const std::string& permission_type) {
  logger()->info("Requesting permission: {}", permission_type);
  auto address = privacy_settings_address(permission_type);
  if (!address) return std::unexpected("Unknown permission type: " + permission_type);
  open_privacy_page(*address);
  return true;
}

}  // namespace

std::optional<std::string_view> privacy_settings_address(std::string_view permission_type) {
  for (const auto& [type, address] : kPrivacyPages) {
    if (type == permission_type) return address;
  }
  return std::nullopt;
}

void register_permissions_commands(Dispatcher& dispatcher, CommandContext&) {
  dispatcher.add("check_permissions", Runs::task, [](const Args&) -> CommandBody {
    return [] { return CommandResult(check_permissions()); };
  });
  dispatcher.add("request_permission", Runs::task, [](const Args& args) -> CommandBody {
    auto permission_type = args.required<std::string>("permissionType");
    return [permission_type] { return request_permission(permission_type); };
  });
}

}  // namespace ravo
