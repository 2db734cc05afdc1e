// The two native menus: the tray menu and the main window's menu, in the language the user
// chose. The tray menu shows the keys in the words of the platform it runs on and the capture
// hotkeys the user saved; it is built at start and again whenever the settings are saved. The
// window menu is built each time it opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ui_texts.h"
#include "dispatch/json.h"
#include "platform/shell.h"
#include "tray/menu_handler.h"

namespace ravo {

// How key names read on a platform: "⇧⌘4" on macOS, "Ctrl+Shift+4" elsewhere (the pages write
// them the same way).
enum class KeyWords { mac, pc };

#ifdef __APPLE__
inline constexpr KeyWords kHostKeyWords = KeyWords::mac;
#else
inline constexpr KeyWords kHostKeyWords = KeyWords::pc;
#endif

// An accelerator text as the pages write it ("CommandOrControl+Shift+4") as a menu shows it
// ("Ctrl+Shift+4"). Modifier words are read without regard to case; a single letter key is
// shown in capitals; any other word is shown as written.
std::string accelerator_label(std::string_view accelerator, KeyWords words = kHostKeyWords);

// The tray menu for a settings record as get_settings answers it, in its `language`: each
// capture item shows
// the hotkey saved under "hotkeys" when the record holds one as text (an empty text, a hotkey
// switched off, shows none), else the built-in default.
std::vector<MenuItem> tray_menu_items(const Json& settings, KeyWords words = kHostKeyWords);
// The same for the settings saved in config.json; an unreadable file gives the defaults.
std::vector<MenuItem> tray_menu_items();

std::vector<MenuItem> window_menu_items(UiLanguage language);

// The window capture's hotkey when the user saved none.
inline constexpr const char* kWindowHotkey = "CommandOrControl+Shift+7";
// The delays the tray offers, in seconds.
inline constexpr std::uint32_t kTrayDelays[] = {3, 5, 10};
struct DelayedCapture {
  TrayCaptureKind kind;
  std::uint32_t seconds;
  bool operator==(const DelayedCapture&) const = default;
};
// The capture a delayed item of the tray menu stands for; nullopt for any other id.
std::optional<DelayedCapture> delayed_capture_of(std::string_view id);

}  // namespace ravo
