/*
 * Picks recording options out of the loosely typed UI keys. Each value is checked for presence and
 * type, and the rate and quality also against known values, before it replaces a default, so a bad
 * setting falls back instead of failing.
 */
#include "recording/video_settings.h"

#include "storage/config.h"

namespace ravo::recording {

RecordingOptions recording_options_from(const Json& ui_keys) {
  RecordingOptions options;
  if (!ui_keys.is_object()) return options;
  // Only an integer counts: 30 is taken, while "30" and 30.0 keep the default rate.
  if (auto fps = ui_keys.find("video_fps"); fps != ui_keys.end() && fps->is_number_integer()) {
    const auto value = fps->get<std::int64_t>();
    if (value == 15 || value == 24 || value == 30 || value == 60)
      options.frame_rate = static_cast<std::uint32_t>(value);
  }
  // "high" is what recordings always had; each step down is about half the bit rate.
  if (auto quality = ui_keys.find("video_quality"); quality != ui_keys.end() && quality->is_string()) {
    const auto value = quality->get<std::string>();
    if (value == "low") options.crf = 33;
    if (value == "medium") options.crf = 28;
  }
  if (auto cursor = ui_keys.find("include_cursor"); cursor != ui_keys.end() && cursor->is_boolean()) {
    options.cursor = cursor->get<bool>();
  }
  return options;
}

bool sound_from(const Json& ui_keys) {
  if (!ui_keys.is_object()) return false;
  auto audio = ui_keys.find("include_audio");
  return audio != ui_keys.end() && audio->is_boolean() && audio->get<bool>();
}

Json saved_ui_keys() {
  auto config = AppConfig::load();
  // An empty object makes both readers above fall back to their defaults.
  if (!config) return Json::object();
  return config->settings.ui_keys;
}

}  // namespace ravo::recording
