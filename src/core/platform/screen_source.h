// What screen capture needs of the desktop: the monitors in a stable order, each property of
// which may fail on its own, and one monitor's current image as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/large_buffer.h"

namespace ravo {

struct MonitorDescription {
  std::optional<std::string> name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<bool> primary;
};

// Four bytes a pixel, rows top to bottom, no padding. Callers keep one frame and hand it back,
// so a running program reuses the buffer instead of touching fresh memory on every capture.
struct RgbaFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  LargeBuffer pixels;

  std::size_t stride() const { return std::size_t{width} * 4; }
};

// Implementations are called from several worker threads at once and serialise themselves.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The monitors in the service's order; an error only when they cannot be listed at all.
  virtual std::expected<std::vector<MonitorDescription>, std::string> monitors() = 0;
  // The current image of the monitor at `monitor_index` of monitors().
  virtual std::expected<void, std::string> capture(std::size_t monitor_index, RgbaFrame& frame) = 0;
};

// The screen of the machine this runs on: the Screenshot portal in a Wayland session that has
// one, else X11 (XCB, RandR monitors, MIT-SHM).
std::unique_ptr<ScreenSource> make_system_screen_source();

}  // namespace ravo
