// The two native menus: the tray menu and the main window's menu. Their items never change.
#pragma once

#include <vector>

#include "platform/shell.h"

namespace ravo {
const std::vector<MenuItem>& tray_menu_items();
const std::vector<MenuItem>& window_menu_items();
}  // namespace ravo
