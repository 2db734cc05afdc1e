// System notifications from the core, shown by the desktop's notification service through
// the notify-send program (libnotify). The background updater announces downloads with it;
// it runs without any window, so it cannot use the pages' notification service.
#pragma once

#include <expected>
#include <functional>
#include <string>

namespace ravo::updater {

// Shows one notification; fails with the reason when it could not be shown.
using Notify = std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)>;

// Starts notify-send with the program's name and does not wait for it; fails only when it
// cannot be started.
std::expected<void, std::string> show_system_notification(const std::string& title, const std::string& body);

}  // namespace ravo::updater
