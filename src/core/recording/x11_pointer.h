// Where the pointer is on the X11 display, so that a recording of "the screen" records the
// monitor the user is looking at rather than always the first.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

namespace ravo::recording {

// The pointer's position in root coordinates of $DISPLAY; nothing without an X11 display.
std::optional<std::pair<std::int32_t, std::int32_t>> x11_pointer_position();

}  // namespace ravo::recording
