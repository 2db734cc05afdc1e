// AppSettings: the user's settings as stored in config.json and exchanged by get_settings and
// save_settings. The same reading rules hold for the file and for the command argument.
// The settings window edits a larger record than the core's own keys; the core keeps all of
// it, so a setting the core never reads (hotkeys, editor and video defaults) still outlives
// the window that changed it.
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
  // Every other key of the record, in the order it was received, values kept as they came.
  Json ui_keys = Json::object();

  bool operator==(const AppSettings&) const = default;
};

// The core's keys in the record's order, then the UI's keys in the order they came.
Json to_json(const AppSettings& settings);

// Every key but show_in_taskbar is required ("missing field `auto_start`", the first missing
// one in record order) and the core's keys are type-checked; any other key is kept as given.
std::expected<AppSettings, std::string> read_app_settings(const Json& value);

template <>
struct ArgReader<AppSettings> {
  static std::expected<AppSettings, std::string> read(const Json& value) { return read_app_settings(value); }
};

}  // namespace ravo
