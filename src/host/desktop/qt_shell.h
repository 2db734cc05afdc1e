// The core's Shell served by Qt. Commands and capture threads call it from other threads:
// work that needs no answer is posted to the GUI thread in call order, work whose answer is
// needed is run there while the caller waits. On the GUI thread itself window operations run
// at once, so their effect is in place when the call returns.
#pragma once

#include <functional>

#include "platform/shell.h"

namespace ravo {

class MenuHandler;
class WindowRegistry;

class QtShell final : public Shell {
 public:
  explicit QtShell(WindowRegistry& windows) : windows_(windows) {}

  // Where the choices of popped-up menus go; set once on the GUI thread, before any menu
  // can pop up. Until then such choices are dropped.
  void set_menu_handler(MenuHandler& handler) { menu_handler_ = &handler; }
  // Who shows the tray menu's new items; set once on the GUI thread and called there.
  void set_tray_menu_sink(std::function<void(const std::vector<MenuItem>&)> sink) {
    tray_menu_sink_ = std::move(sink);
  }

  bool has_window(const std::string& label) override;
  // Regular shows the main window in the task bar, accessory keeps it out (X11 only).
  void set_activation_policy(ActivationPolicy policy) override;
  void emit(const std::string& event, const Json& payload) override;
  void exit(int code) override;

  std::expected<bool, std::string> is_window_visible(const std::string& label) override;
  void show_window(const std::string& label) override;
  void hide_window(const std::string& label) override;
  void focus_window(const std::string& label) override;
  // Every shown window, the sign-in window and the editors included, not only the main one.
  std::vector<std::string> hide_shown_windows() override;
  void set_window_position(const std::string& label, std::int32_t x, std::int32_t y) override;
  void set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height) override;
  // QScreen::availableGeometry of the screen under the point: X11 gives it from the window
  // manager's _NET_WORKAREA, so panels that reserve an edge are left out.
  std::optional<PixelRect> work_area_at(std::int32_t x, std::int32_t y) override;

  std::expected<void, std::string> popup_menu(const std::string& label,
                                              const std::vector<MenuItem>& items) override;
  void set_tray_menu(const std::vector<MenuItem>& items) override;
  std::expected<void, std::string> set_clipboard_text(const std::string& text) override;
  std::expected<void, std::string> pin_image(const std::string& path) override;

 private:
  WindowRegistry& windows_;
  MenuHandler* menu_handler_ = nullptr;
  std::function<void(const std::vector<MenuItem>&)> tray_menu_sink_;
};

}  // namespace ravo
