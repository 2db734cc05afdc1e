// The tray icon: the built-in glyph, the tray menu, and the clicks on the icon. Menu choices
// and clicks go to the core's menu handler; the icon itself decides nothing.
#pragma once

#include <QSystemTrayIcon>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/shell.h"
#include "tray/menu_handler.h"

class QMenu;

namespace ravo {

class TrayIcon {
 public:
  // Shows the icon with a menu of `items`. Fails only when there is no image to show at all.
  static std::expected<std::unique_ptr<TrayIcon>, std::string> create(const std::vector<MenuItem>& items,
                                                                      MenuHandler& handler);
  // Shows `items` in place of the menu's old ones. GUI thread only.
  void set_items(const std::vector<MenuItem>& items);
  // Whether a tray host was there to show the icon when it was made.
  bool host_found() const { return host_found_; }
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

 private:
  // For a tray host that asks the item to show its menu (ContextMenu) rather than drawing it.
  void show_menu_at_pointer();

  bool host_found_ = true;
  explicit TrayIcon(MenuHandler& handler);
  QMenu* build_menu(const std::vector<MenuItem>& items);

  MenuHandler& handler_;

  // The menu outlives the icon that shows it.
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

// How the core sees an activation of the icon: a left click (also the second one of a
// double click) is a released left button; the other buttons are passed on as what they are,
// for the core to ignore.
TrayClick tray_click_for(QSystemTrayIcon::ActivationReason reason, QPointF physical_position);

}  // namespace ravo
