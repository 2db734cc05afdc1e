#include "tray/tray_placement.h"

#include <algorithm>

namespace ravo {
namespace {

// `start` moved so that [start, start + length) lies inside [low, low + room); a length
// larger than the room keeps the low edge.
std::int64_t inside(std::int64_t start, std::int64_t length, std::int64_t low, std::int64_t room) {
  return std::max(low, std::min(start, low + room - length));
}

}  // namespace

PixelPoint place_tray_window(PixelPoint click, std::int64_t width, std::int64_t height,
                             const std::optional<PixelRect>& area) {
  PixelPoint corner{click.x - width / 2, click.y + kTrayWindowGap};
  if (!area) return corner;
  // A panel at the bottom: the icon sits near the lower edge, and the window opens upwards.
  if (corner.y + height > area->y + area->height) corner.y = click.y - kTrayWindowGap - height;
  corner.x = inside(corner.x, width, area->x, area->width);
  corner.y = inside(corner.y, height, area->y, area->height);
  return corner;
}

}  // namespace ravo
