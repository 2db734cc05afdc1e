// AppConfig: config.json in the program directory, holding the access token and the settings.
// Nothing is cached: every user loads the file, changes what it needs and saves it whole.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "dispatch/json.h"
#include "storage/app_settings.h"

namespace ravo {

struct AppConfig {
  std::optional<std::string> auth_token;
  AppSettings settings;

  bool operator==(const AppConfig&) const = default;

  // <config dir>/ravo/config.json; creates the directory, ignoring a failure.
  static std::filesystem::path config_path();
  // A missing file gives the defaults; an unreadable or invalid one gives the error's text.
  static std::expected<AppConfig, std::string> load();
  // Replaces the file whole, readable and writable by its owner only. A file that is there but
  // cannot be read is left alone and its read error returned; one that is not a valid config is
  // kept as "config.json.corrupt-<UTC time>" first.
  static std::expected<void, std::string> save(const AppConfig& config);

  // Held around every load-change-save of the file in this process, so two overlapping
  // updates (a sign-in and a settings save, say) cannot write back each other's old content.
  static std::unique_lock<std::mutex> lock();
};

Json to_json(const AppConfig& config);
std::expected<AppConfig, std::string> read_app_config(const Json& value);

}  // namespace ravo
