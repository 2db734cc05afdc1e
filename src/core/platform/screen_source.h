// What screen capture needs of the desktop: the monitors in a stable order, each property of
// which may fail on its own, and one monitor's current image as 8-bit RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ravo {

struct MonitorDescription {
  std::optional<std::string> name;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<std::int32_t> x;
  std::optional<std::int32_t> y;
  std::optional<bool> primary;
};

// Four bytes a pixel, rows top to bottom. Callers keep one Frame and hand it back, so a
// running program reuses the buffer instead of touching fresh memory on every capture.
struct RgbaFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  virtual std::expected<std::vector<MonitorDescription>, std::string> monitors() = 0;
  virtual std::expected<void, std::string> capture(std::size_t monitor_index, RgbaFrame& frame) = 0;
};

// The screen of the machine this runs on (X11 here).
std::unique_ptr<ScreenSource> make_system_screen_source();

}  // namespace ravo
