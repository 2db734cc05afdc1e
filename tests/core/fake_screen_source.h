// A ScreenSource with monitors described in the test and frames filled with a pattern that
// tells every pixel apart: R = x, G = y (low bytes), B = the high bits of both, A = 255 - the
// monitor's index. A wrong offset, row or monitor shows in any pixel compared.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/screen_source.h"

namespace ravo::testing {

inline std::array<std::uint8_t, 4> pattern_pixel(std::size_t monitor, std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(((x >> 8) & 0x0F) | ((y >> 8) << 4)),
          static_cast<std::uint8_t>(255 - monitor)};
}

struct FakeMonitor {
  MonitorDescription description;
  std::uint32_t frame_width = 0;
  std::uint32_t frame_height = 0;
  std::optional<std::string> capture_error;
};

// A monitor whose properties all read, with a frame of its own size.
inline FakeMonitor monitor(std::string name, std::int32_t x, std::int32_t y, std::uint32_t width,
                           std::uint32_t height, std::optional<bool> primary) {
  FakeMonitor m;
  m.description = {std::move(name), width, height, x, y, primary};
  m.frame_width = width;
  m.frame_height = height;
  return m;
}

class FakeScreenSource final : public ScreenSource {
 public:
  FakeScreenSource() = default;
  explicit FakeScreenSource(std::vector<FakeMonitor> monitors) : monitors_(std::move(monitors)) {}

  void set_list_error(std::string error) {
    std::lock_guard lock(mutex_);
    list_error_ = std::move(error);
  }
  std::vector<std::size_t> captured() {
    std::lock_guard lock(mutex_);
    return captured_;
  }

  std::expected<std::vector<MonitorDescription>, std::string> monitors() override {
    std::lock_guard lock(mutex_);
    if (list_error_) return std::unexpected(*list_error_);
    std::vector<MonitorDescription> list;
    for (const auto& m : monitors_) list.push_back(m.description);
    return list;
  }

  // Called at every capture, before the frame is drawn: what else was true at that moment.
  std::function<void()> on_capture;

  std::expected<void, std::string> capture(std::size_t index, RgbaFrame& frame) override {
    if (on_capture) on_capture();
    std::lock_guard lock(mutex_);
    captured_.push_back(index);
    if (index >= monitors_.size()) return std::unexpected(std::string("no such monitor in the fake"));
    const FakeMonitor& m = monitors_[index];
    if (m.capture_error) return std::unexpected(*m.capture_error);
    frame.width = m.frame_width;
    frame.height = m.frame_height;
    frame.pixels.resize(std::size_t{frame.width} * frame.height * 4);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      for (std::uint32_t x = 0; x < frame.width; ++x) {
        const auto p = pattern_pixel(index, x, y);
        std::copy(p.begin(), p.end(), frame.pixels.data() + (std::size_t{y} * frame.width + x) * 4);
      }
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::vector<FakeMonitor> monitors_;
  std::optional<std::string> list_error_;
  std::vector<std::size_t> captured_;
};

}  // namespace ravo::testing

#include "capture/image.h"

namespace ravo::testing {

// Empty when `image` is 8-bit RGBA and equals the pattern of `monitor` from (left, top) on;
// otherwise what differs first.
inline std::string pattern_mismatch(const Image& image, std::size_t monitor, std::uint32_t left,
                                    std::uint32_t top) {
  if (image.channels != 4 || image.bit_depth != 8) {
    return "not 8-bit RGBA: " + std::to_string(image.channels) + " channels, " +
           std::to_string(image.bit_depth) + " bits";
  }
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const auto want = pattern_pixel(monitor, left + x, top + y);
      const std::uint8_t* got = image.pixels.data() + (std::size_t{y} * image.width + x) * 4;
      if (!std::equal(want.begin(), want.end(), got)) {
        return "pixel (" + std::to_string(x) + "," + std::to_string(y) + ") is not monitor " +
               std::to_string(monitor) + "'s pixel (" + std::to_string(left + x) + "," +
               std::to_string(top + y) + ")";
      }
    }
  }
  return "";
}

}  // namespace ravo::testing
