// Where the main window goes when a tray click shows it: under the click, centred on it, as
// on a menu bar at the top, but kept inside the screen's free area (what panels and docks
// leave), so that an icon near an edge or a panel at the bottom never puts it off the screen.
#pragma once

#include <cstdint>
#include <optional>

namespace ravo {

// A rectangle in physical pixels; width and height are never negative.
struct PixelRect {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool operator==(const PixelRect&) const = default;
};

struct PixelPoint {
  std::int64_t x = 0;
  std::int64_t y = 0;
  bool operator==(const PixelPoint&) const = default;
};

// The gap between the click and the window's near edge.
inline constexpr std::int64_t kTrayWindowGap = 5;

// The window's top-left corner for a click at `click`: (x - width/2, y + gap) when that fits
// inside `area`; above the click (y - gap - height) when it does not fit below; then moved
// into `area` along each axis. A window larger than the area keeps its top-left corner at the
// area's. Without an area (no screen holds the click) the first position is used as it is.
PixelPoint place_tray_window(PixelPoint click, std::int64_t width, std::int64_t height,
                             const std::optional<PixelRect>& area);

}  // namespace ravo
