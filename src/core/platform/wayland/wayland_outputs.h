// The outputs of a Wayland compositor as monitors: each wl_output's position in the layout,
// its current mode's size and (from version 4 on) its name. A short connection of its own is
// opened for every listing, so outputs plugged in meanwhile are seen.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "platform/screen_source.h"

namespace ravo::wayland {

// The outputs in the compositor's order; the first counts as primary (Wayland has none).
std::expected<std::vector<MonitorDescription>, std::string> list_outputs();

}  // namespace ravo::wayland
