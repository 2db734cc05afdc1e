// Native menus built from the core's menu items: the tray menu, which lives as long as the
// tray icon, and the window menu, which is built for one popup and then goes away.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/shell.h"

class QMenu;
class QWidget;

namespace ravo {

using MenuChoice = std::function<void(const std::string& id)>;

// A "---" item becomes a separator; accelerators are shown beside their items but are not
// bound as shortcuts (they name the macOS keys and would never fire here). A choice calls
// `on_choice` with the item's id, on the GUI thread.
QMenu* build_native_menu(const std::vector<MenuItem>& items, MenuChoice on_choice, QWidget* parent = nullptr);

// Pops `menu` up at the pointer and returns at once; the menu deletes itself when it closes,
// whether an item was chosen or not.
void popup_once_at_pointer(QMenu* menu);

}  // namespace ravo
