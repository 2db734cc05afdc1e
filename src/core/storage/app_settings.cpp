/*
 * Converts the settings record between JSON and AppSettings. One table of core keys drives the
 * reading, the check for missing keys and the decision which keys belong to the UI. Writing does
 * not use the table: to_json names each core key itself, so a new core setting needs both a row in
 * the table and a line there.
 */
#include "storage/app_settings.h"

#include <functional>
#include <limits>
#include <vector>

namespace ravo {
namespace {

using FieldReader = std::function<std::expected<void, std::string>(const Json&, AppSettings&)>;

struct Field {
  const char* key;
  bool required;
  FieldReader read;
};

FieldReader boolean(bool AppSettings::*member) {
  // The member pointer is captured by value, so the reader stays valid in the table after this
  // function has returned.
  return [member](const Json& v, AppSettings& s) -> std::expected<void, std::string> {
    if (!v.is_boolean()) return std::unexpected(invalid_type(v, "a boolean"));
    s.*member = v.get<bool>();
    return {};
  };
}

FieldReader text(std::string AppSettings::*member) {
  return [member](const Json& v, AppSettings& s) -> std::expected<void, std::string> {
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    s.*member = v.get<std::string>();
    return {};
  };
}

std::expected<void, std::string> quality(const Json& v, AppSettings& s) {
  // The bound of 255 is what the narrowing cast below relies on: 256 would wrap to 0.
  auto number = read_integer(v, std::numeric_limits<std::uint8_t>::max(), "u8");
  if (!number) return std::unexpected(number.error());
  s.image_quality = static_cast<std::uint8_t>(*number);
  return {};
}

const std::vector<Field>& fields() {
  // Built once, on the first call. The row order is the record order, which decides the error
  // reported when several fields are wrong.
  static const std::vector<Field> table = {
      {"auto_start", true, boolean(&AppSettings::auto_start)},
      {"show_notifications", true, boolean(&AppSettings::show_notifications)},
      {"copy_link_to_clipboard", true, boolean(&AppSettings::copy_link_to_clipboard)},
      {"hotkey_screenshot", true, text(&AppSettings::hotkey_screenshot)},
      {"hotkey_fullscreen", true, text(&AppSettings::hotkey_fullscreen)},
      {"hotkey_video", true, text(&AppSettings::hotkey_video)},
      {"image_quality", true, quality},
      {"storage_type", true, text(&AppSettings::storage_type)},
      {"theme", true, text(&AppSettings::theme)},
      {"language", true, text(&AppSettings::language)},
      {"show_in_taskbar", false, boolean(&AppSettings::show_in_taskbar)},
  };
  return table;
}

bool is_core_key(const std::string& key) {
  for (const Field& field : fields()) {
    if (key == field.key) return true;
  }
  return false;
}

}  // namespace

Json to_json(const AppSettings& s) {
  Json out = Json::object();
  out["auto_start"] = s.auto_start;
  out["show_notifications"] = s.show_notifications;
  out["copy_link_to_clipboard"] = s.copy_link_to_clipboard;
  out["hotkey_screenshot"] = s.hotkey_screenshot;
  out["hotkey_fullscreen"] = s.hotkey_fullscreen;
  out["hotkey_video"] = s.hotkey_video;
  out["image_quality"] = s.image_quality;
  out["storage_type"] = s.storage_type;
  out["theme"] = s.theme;
  out["language"] = s.language;
  out["show_in_taskbar"] = s.show_in_taskbar;
  // Written last, so a core key inside ui_keys would replace the value set above;
  // read_app_settings keeps such keys out.
  for (const auto& [key, value] : s.ui_keys.items()) out[key] = value;
  return out;
}

std::expected<AppSettings, std::string> read_app_settings(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct AppSettings"));
  AppSettings settings;
  // Values are checked before presence, field by field in record order, as a streaming
  // reader meets them; the first missing required field is named after all values passed.
  for (const Field& field : fields()) {
    auto it = value.find(field.key);
    // An absent key leaves the member's default. A key holding null is present, so its reader
    // rejects it, even for the optional show_in_taskbar.
    if (it == value.end()) continue;
    // For {"theme": 5} the error is the wrong type of theme, although auto_start is missing too.
    if (auto ok = field.read(*it, settings); !ok) return std::unexpected(ok.error());
  }
  for (const Field& field : fields()) {
    if (field.required && !value.contains(field.key)) {
      return std::unexpected(std::string("missing field `") + field.key + "`");
    }
  }
  for (const auto& [key, item] : value.items()) {
    // Without this test the core keys would also land in ui_keys, and to_json would then write
    // their old values over changed members.
    if (!is_core_key(key)) settings.ui_keys[key] = item;
  }
  return settings;
}

}  // namespace ravo
