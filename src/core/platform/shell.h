// What the core needs of the host it runs in. The desktop host serves it with Qt windows, a
// tray and menus; the headless host has no windows, and the defaults below describe exactly
// that. Commands and capture threads call it from other threads, so implementations must be
// thread-safe (the desktop host marshals every call to its GUI thread).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/json.h"
#include "tray/tray_placement.h"

namespace ravo {

enum class ActivationPolicy { regular, accessory };

// One entry of a native menu; a separator is an item whose text is "---".
struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
  std::string accelerator;           // shown beside the item; empty for none
  std::vector<MenuItem> children{};  // a submenu: the item opens it and has no action of its own
};

class Shell {
 public:
  virtual ~Shell() = default;

  virtual bool has_window(const std::string& label) = 0;
  // Regular shows the application in the task bar / Dock; accessory hides it.
  virtual void set_activation_policy(ActivationPolicy policy) = 0;
  // Broadcasts an event to every listener of every page.
  virtual void emit(const std::string& event, const Json& payload) = 0;
  // Ends the event loop; the process exits with `code`.
  virtual void exit(int code) = 0;

  // Window operations by label. A missing window makes them fail or do nothing.
  virtual std::expected<bool, std::string> is_window_visible(const std::string&) {
    return std::unexpected(std::string("Window not found"));
  }
  virtual void show_window(const std::string&) {}
  virtual void hide_window(const std::string&) {}
  virtual void focus_window(const std::string&) {}
  // Hides every window of the program that is on the screen and answers their labels, once
  // the display has been told (a capture taken after that shows what lies beneath them).
  virtual std::vector<std::string> hide_shown_windows() { return {}; }
  // Physical pixels, in the desktop's coordinate space.
  virtual void set_window_position(const std::string&, std::int32_t, std::int32_t) {}
  virtual void set_window_size(const std::string&, std::uint32_t, std::uint32_t) {}
  // The free area (without panels and docks) of the screen that holds the physical point, in
  // physical pixels; none where there are no screens or none holds it.
  virtual std::optional<PixelRect> work_area_at(std::int32_t, std::int32_t) { return std::nullopt; }

  // Pops a menu up over the window at the pointer and returns at once; the choice later
  // reaches the core's menu handler.
  virtual std::expected<void, std::string> popup_menu(const std::string&, const std::vector<MenuItem>&) {
    return std::unexpected(std::string("Menus are not available"));
  }

  // Puts these items in the tray menu in place of the old ones (a saved language or hotkey);
  // returns at once. A host without a tray has nothing to change.
  virtual void set_tray_menu(const std::vector<MenuItem>&) {}

  // Puts plain text on the desktop's clipboard, where a host has one; returns at once.
  virtual std::expected<void, std::string> set_clipboard_text(const std::string&) {
    return std::unexpected(std::string("The clipboard is not available"));
  }
  // Shows the image file at `path` pinned above the other windows; returns once it is shown
  // or refused (an unreadable image). A host without windows has nothing to pin to.
  virtual std::expected<void, std::string> pin_image(const std::string&) {
    return std::unexpected(std::string("Pinning needs the desktop program"));
  }
};

}  // namespace ravo
