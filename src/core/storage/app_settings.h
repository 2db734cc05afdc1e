// AppSettings: the user's settings as stored in config.json and exchanged by get_settings and
// save_settings. The same reading rules hold for the file and for the command argument.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "dispatch/args.h"
#include "dispatch/json.h"

namespace ravo {

struct AppSettings {
  bool auto_start = false;
  bool show_notifications = true;
  bool copy_link_to_clipboard = true;
  std::string hotkey_screenshot = "CommandOrControl+Shift+1";
  std::string hotkey_fullscreen = "CommandOrControl+Shift+2";
  std::string hotkey_video = "CommandOrControl+Shift+3";
  std::uint8_t image_quality = 90;
  std::string storage_type = "ravo";
  std::string theme = "system";
  std::string language = "ru";
  bool show_in_taskbar = false;

  bool operator==(const AppSettings&) const = default;
};

// Keys in the record's order.
Json to_json(const AppSettings& settings);

// Unknown keys are ignored; every key but show_in_taskbar is required ("missing field
// `auto_start`", the first missing one in record order); types are checked.
std::expected<AppSettings, std::string> read_app_settings(const Json& value);

template <>
struct ArgReader<AppSettings> {
  static std::expected<AppSettings, std::string> read(const Json& value) { return read_app_settings(value); }
};

}  // namespace ravo
