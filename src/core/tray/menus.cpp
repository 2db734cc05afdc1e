#include "tray/menus.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "app/ui_texts.h"
#include "storage/config.h"

namespace ravo {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// A modifier word as macOS writes it (its symbol) and as other systems do.
struct ModifierWords {
  const char* mac;
  const char* pc;
};

const ModifierWords* modifier_words(const std::string& word) {
  // The machine without a Command key uses Control wherever the pages ask for Command.
  static const std::map<std::string, ModifierWords, std::less<>> kModifiers = {
      {"commandorcontrol", {"⌘", "Ctrl"}},
      {"cmdorctrl", {"⌘", "Ctrl"}},
      {"commandorctrl", {"⌘", "Ctrl"}},
      {"cmdorcontrol", {"⌘", "Ctrl"}},
      {"command", {"⌘", "Ctrl"}},
      {"cmd", {"⌘", "Ctrl"}},
      {"control", {"⌃", "Ctrl"}},
      {"ctrl", {"⌃", "Ctrl"}},
      {"alt", {"⌥", "Alt"}},
      {"option", {"⌥", "Alt"}},
      {"shift", {"⇧", "Shift"}},
      {"super", {"⌘", "Super"}},
      {"meta", {"⌘", "Super"}},
  };
  auto found = kModifiers.find(word);
  return found == kModifiers.end() ? nullptr : &found->second;
}

constexpr const char* kDelayedMenu = "screenshot_delayed";

struct TrayEntry {
  const char* id;
  std::optional<UiText> label;  // none for a separator
  const char* accelerator;
  const char* hotkey_key;  // the capture item's key in the settings' "hotkeys" record, or null
};

// Accelerators are written as the pages write them and shown in the platform's words.
constexpr TrayEntry kTrayEntries[] = {
    {"screenshot_region", UiText::tray_capture_region, "CommandOrControl+Shift+4", "screenshot_region"},
    {"screenshot_fullscreen", UiText::tray_capture_screen, "CommandOrControl+Shift+3",
     "screenshot_fullscreen"},
    {"video_record", UiText::tray_record_video, "CommandOrControl+Shift+5", "video_start"},
    // Window and delayed captures; the delayed ones are a submenu built below.
    {"screenshot_window", UiText::tray_capture_window, kWindowHotkey, "screenshot_window"},
    {kDelayedMenu, UiText::tray_capture_delayed, "", nullptr},
    {"recognize_text", UiText::tray_recognize_text, "", nullptr},
    {"sep1", std::nullopt, "", nullptr},
    {"show_window", UiText::tray_open_window, "", nullptr},
    {"settings", UiText::tray_settings, "", nullptr},
    {"history", UiText::tray_history, "", nullptr},
    {"sep2", std::nullopt, "", nullptr},
    {"quit", UiText::tray_quit, "CommandOrControl+Q", nullptr},
};

// Region, screen and window, each after 3, 5 or 10 seconds: "delayed_<kind>_<seconds>".
std::vector<MenuItem> delayed_items(UiLanguage language) {
  const std::pair<const char*, UiText> kinds[] = {{"region", UiText::tray_delayed_region},
                                                  {"fullscreen", UiText::tray_delayed_screen},
                                                  {"window", UiText::tray_delayed_window}};
  std::vector<MenuItem> items;
  for (const auto& [kind, label] : kinds) {
    MenuItem item{std::string("delayed_") + kind, ui_text(label, language), true, ""};
    for (const std::uint32_t seconds : kTrayDelays) {
      item.children.push_back({std::string("delayed_") + kind + "_" + std::to_string(seconds),
                               ui_text(UiText::tray_delay_seconds, language, std::to_string(seconds)), true,
                               ""});
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

std::optional<DelayedCapture> delayed_capture_of(std::string_view id) {
  for (const auto& [kind, name] : {std::pair{TrayCaptureKind::region, std::string_view("region")},
                                   std::pair{TrayCaptureKind::fullscreen, std::string_view("fullscreen")},
                                   std::pair{TrayCaptureKind::window, std::string_view("window")}}) {
    for (const std::uint32_t seconds : kTrayDelays) {
      if (id == "delayed_" + std::string(name) + "_" + std::to_string(seconds))
        return DelayedCapture{kind, seconds};
    }
  }
  return std::nullopt;
}

std::string accelerator_label(std::string_view accelerator, KeyWords words) {
  std::vector<std::string> parts;
  std::string mac_modifiers;
  std::string key;
  std::size_t start = 0;
  while (start <= accelerator.size()) {
    std::size_t end = accelerator.find('+', start);
    if (end == std::string_view::npos) end = accelerator.size();
    std::string_view part = accelerator.substr(start, end - start);
    // "Ctrl++" names the plus key: an empty part followed by the end.
    if (part.empty() && end + 1 == accelerator.size()) {
      part = "+";
      end = accelerator.size();
    }
    if (const ModifierWords* modifier = modifier_words(lower(part))) {
      parts.emplace_back(modifier->pc);
      if (mac_modifiers.find(modifier->mac) == std::string::npos) mac_modifiers += modifier->mac;
    } else {
      key = part;
      if (key.size() == 1) key[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(key[0])));
      parts.push_back(key);
    }
    start = end + 1;
  }
  if (words == KeyWords::pc) {
    std::string out;
    for (const std::string& part : parts) out += (out.empty() ? "" : "+") + part;
    return out;
  }
  // macOS writes symbols without separators, in its own order: Control, Option, Shift, Command.
  std::string out;
  for (const char* symbol : {"⌃", "⌥", "⇧", "⌘"})
    if (mac_modifiers.find(symbol) != std::string::npos) out += symbol;
  static const std::map<std::string, const char*, std::less<>> kMacKeys = {
      {"backspace", "⌫"}, {"delete", "⌦"}, {"enter", "↩"}, {"escape", "⎋"}, {"tab", "⇥"}};
  auto named = kMacKeys.find(lower(key));
  return out + (named != kMacKeys.end() ? std::string(named->second) : key);
}

std::vector<MenuItem> tray_menu_items(const Json& settings, KeyWords words) {
  const Json* hotkeys = nullptr;
  if (settings.is_object()) {
    if (auto found = settings.find("hotkeys"); found != settings.end() && found->is_object())
      hotkeys = &*found;
  }
  const UiLanguage language = ui_language_of(settings);
  std::vector<MenuItem> items;
  for (const TrayEntry& entry : kTrayEntries) {
    MenuItem item{entry.id, entry.label ? ui_text(*entry.label, language) : "---", entry.label.has_value(),
                  entry.accelerator};
    if (hotkeys != nullptr && entry.hotkey_key != nullptr) {
      if (auto saved = hotkeys->find(entry.hotkey_key); saved != hotkeys->end() && saved->is_string()) {
        item.accelerator = saved->get<std::string>();
      }
    }
    if (!item.accelerator.empty()) item.accelerator = accelerator_label(item.accelerator, words);
    if (item.id == kDelayedMenu) item.children = delayed_items(language);
    items.push_back(std::move(item));
  }
  return items;
}

std::vector<MenuItem> tray_menu_items() {
  auto config = AppConfig::load();
  return tray_menu_items(to_json(config ? config->settings : AppSettings{}));
}

std::vector<MenuItem> window_menu_items(UiLanguage language) {
  return {
      {"burger_settings", ui_text(UiText::menu_settings, language), true, ""},
      {"burger_profile", ui_text(UiText::menu_profile, language), true, ""},
      {"burger_history", ui_text(UiText::menu_history, language), true, ""},
      {"burger_help", ui_text(UiText::menu_help, language), true, ""},
      {"burger_quit", ui_text(UiText::menu_quit, language), true, ""},
  };
}

}  // namespace ravo
