#include "updater/notification.h"

#include <chrono>

#include "app/product.h"
#include "platform/process.h"

namespace ravo::updater {

std::expected<void, std::string> show_system_notification(const std::string& title, const std::string& body) {
  // "--" keeps a title that starts with "-" from being read as an option.
  auto process = Process::start("notify-send", {std::string("--app-name=") + product::kName, "--", title, body});
  if (!process) return std::unexpected("notify-send could not be started: " + process.error());
  // notify-send waits for the notification service, which D-Bus may first have to start.
  auto status = process->wait_for(std::chrono::seconds(10));
  if (!status) {
    process->kill(SIGKILL);
    process->wait();
    return std::unexpected(std::string("the notification service did not answer"));
  }
  if (!status->success()) return std::unexpected(std::string("notify-send failed"));
  return {};
}

}  // namespace ravo::updater
