#include "updater/notification.h"

#include "app/product.h"
#include "platform/process.h"

namespace ravo::updater {

std::expected<void, std::string> show_system_notification(const std::string& title, const std::string& body) {
  // "--" keeps a title that starts with "-" from being read as an option.
  auto process = Process::start("notify-send", {std::string("--app-name=") + product::kName, "--", title, body});
  if (!process) return std::unexpected("notify-send could not be started: " + process.error());
  // Not waited for: notify-send may sit waiting for a notification service that D-Bus has to
  // start first, and neither the updater's next round nor quitting should wait with it.
  process->detach();
  return {};
}

}  // namespace ravo::updater
