/*
 * Supplies the fixed entries of the tray and window menus. Each list is built on first use and
 * then shared by reference for the rest of the process.
 */
#include "app/menus.h"

namespace ravo {

// The separators carry ids of their own, so ids stay distinct within the list.
const std::vector<MenuItem>& tray_menu_items() {
  static const std::vector<MenuItem> items = {
      {"screenshot_region", "Снимок области", true, "Cmd+Shift+4"},
      {"screenshot_fullscreen", "Снимок экрана", true, "Cmd+Shift+3"},
      {"video_record", "Записать видео", true, "Cmd+Shift+5"},
      {"sep1", "---", false, ""},
      {"show_window", "Открыть Ravo", true, ""},
      {"settings", "Настройки...", true, ""},
      {"history", "История", true, ""},
      {"sep2", "---", false, ""},
      {"quit", "Выйти", true, "Cmd+Q"},
  };
  return items;
}

// The prefix keeps these ids apart from the tray's, where "settings", "history" and "quit" also
// occur.
const std::vector<MenuItem>& window_menu_items() {
  static const std::vector<MenuItem> items = {
      {"burger_settings", "Настройки", true, ""},
      {"burger_history", "История", true, ""},
      {"burger_help", "Справка", true, ""},
      {"burger_quit", "Выйти", true, ""},
  };
  return items;
}

}  // namespace ravo
