#include "storage/config.h"

#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "storage/json_file.h"

namespace ravo {
namespace fs = std::filesystem;

Json to_json(const AppConfig& config) {
  Json out = Json::object();
  out["auth_token"] = config.auth_token ? Json(*config.auth_token) : Json(nullptr);
  out["settings"] = to_json(config.settings);
  return out;
}

std::expected<AppConfig, std::string> read_app_config(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct AppConfig"));
  AppConfig config;
  if (auto token = value.find("auth_token"); token != value.end() && !token->is_null()) {
    if (!token->is_string()) return std::unexpected(invalid_type(*token, "a string"));
    config.auth_token = token->get<std::string>();
  }
  auto settings = value.find("settings");
  if (settings == value.end()) return std::unexpected(std::string("missing field `settings`"));
  auto read = read_app_settings(*settings);
  if (!read) return std::unexpected(read.error());
  config.settings = std::move(*read);
  return config;
}

fs::path AppConfig::config_path() { return paths::program_dir() / "config.json"; }

std::expected<AppConfig, std::string> AppConfig::load() {
  auto log = logging::get("ravo::storage::config");
  const fs::path path = config_path();
  log->debug("Loading config from: {}", paths::debug_quoted(path));
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) {
    log->info("Config file not found, using defaults");
    return AppConfig{};
  }
  auto text = json_file::read_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = json_file::parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  auto config = read_app_config(*parsed);
  if (!config) return std::unexpected(config.error());
  log->debug("Config loaded successfully");
  return config;
}

std::expected<void, std::string> AppConfig::save(const AppConfig& config) {
  auto log = logging::get("ravo::storage::config");
  const fs::path path = config_path();
  log->debug("Saving config to: {}", paths::debug_quoted(path));
  auto is_config = [](const Json& value) -> std::expected<void, std::string> {
    auto read = read_app_config(value);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  if (auto written = json_file::save_record(path, json_file::pretty(to_json(config)), 0600, is_config);
      !written) {
    return std::unexpected(written.error());
  }
  log->info("Config saved to: {}", paths::debug_quoted(path));
  return {};
}

std::unique_lock<std::mutex> AppConfig::lock() {
  static std::mutex file_mutex;
  return std::unique_lock(file_mutex);
}

}  // namespace ravo
