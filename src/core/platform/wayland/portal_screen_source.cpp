#include "platform/wayland/portal_screen_source.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "platform/wayland/wayland_outputs.h"

namespace ravo {
namespace {

using namespace std::chrono_literals;

// A desktop may ask the user first (an access dialog): give a person time to answer.
constexpr auto kScreenshotTimeout = 120s;

Image to_rgba8(Image image) {
  if (image.channels == 4 && image.bit_depth == 8) return image;
  Image rgba;
  rgba.width = image.width;
  rgba.height = image.height;
  rgba.pixels.resize(std::size_t{image.width} * image.height * 4);
  const std::size_t pixels = std::size_t{image.width} * image.height;
  const std::size_t sample = image.bit_depth / 8;
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* in = image.pixels.data() + i * image.pixel_bytes();
    // 16-bit samples are in host order; their high byte is the 8-bit value.
    auto at = [&](std::size_t channel) -> std::uint8_t {
      if (sample == 1) return in[channel];
      std::uint16_t value;
      std::memcpy(&value, in + channel * 2, 2);
      return static_cast<std::uint8_t>(value >> 8);
    };
    std::uint8_t* out = rgba.pixels.data() + i * 4;
    switch (image.channels) {
      case 1: out[0] = out[1] = out[2] = at(0); out[3] = 255; break;
      case 2: out[0] = out[1] = out[2] = at(0); out[3] = at(1); break;
      case 3: out[0] = at(0); out[1] = at(1); out[2] = at(2); out[3] = 255; break;
      default: out[0] = at(0); out[1] = at(1); out[2] = at(2); out[3] = at(3); break;
    }
  }
  return rgba;
}

}  // namespace

std::expected<Image, portal::Failure> portal_screenshot(portal::Client& client, bool interactive) {
  using portal::Failure;
  auto answer = client.request(portal::kScreenshot, "Screenshot", {""},
                               {{"interactive", interactive}, {"modal", true}}, kScreenshotTimeout);
  if (!answer) return std::unexpected(answer.error());
  auto uri = answer->results.find("uri");
  if (uri == answer->results.end() || !std::holds_alternative<std::string>(uri->second)) {
    return std::unexpected(Failure{Failure::Kind::failed, "The desktop portal answered without a screenshot"});
  }
  const std::string& text = std::get<std::string>(uri->second);
  auto path = portal::path_from_file_uri(text);
  if (!path) {
    return std::unexpected(Failure{Failure::Kind::failed, "The desktop portal's screenshot is not a local file: " + text});
  }
  auto image = read_image(*path);
  if (!image) {
    return std::unexpected(Failure{Failure::Kind::failed, "Cannot read the desktop portal's screenshot " + *path +
                                                              ": " + image.error()});
  }
  return to_rgba8(std::move(*image));
}

std::expected<std::vector<MonitorDescription>, std::string> PortalScreenSource::monitors() {
  return wayland::list_outputs();
}

std::expected<void, std::string> PortalScreenSource::capture(std::size_t monitor_index, RgbaFrame& frame) {
  auto outputs = wayland::list_outputs();
  if (!outputs) return std::unexpected(outputs.error());
  if (monitor_index >= outputs->size()) return std::unexpected(std::string("Monitor not found"));

  std::lock_guard lock(mutex_);
  if (!client_ || !client_->connected()) {
    auto connected = portal::Client::connect();
    if (!connected) return std::unexpected(connected.error());
    client_ = std::move(*connected);
  }
  auto image = portal_screenshot(*client_, false);
  if (!image) return std::unexpected(image.error().message);

  // The screenshot spans the layout's bounding box; the monitor sits at its offset in it.
  std::int32_t left = INT32_MAX;
  std::int32_t top = INT32_MAX;
  for (const auto& output : *outputs) {
    left = std::min(left, output.x.value_or(0));
    top = std::min(top, output.y.value_or(0));
  }
  const MonitorDescription& monitor = (*outputs)[monitor_index];
  const auto x = static_cast<std::uint32_t>(monitor.x.value_or(0) - left);
  const auto y = static_cast<std::uint32_t>(monitor.y.value_or(0) - top);
  std::uint32_t width = monitor.width.value_or(image->width);
  std::uint32_t height = monitor.height.value_or(image->height);
  if (outputs->size() == 1) {
    width = image->width;
    height = image->height;
  }
  if (x >= image->width || y >= image->height) {
    return std::unexpected(std::string("The desktop portal's screenshot does not show the monitor"));
  }
  width = std::min(width, image->width - x);
  height = std::min(height, image->height - y);
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(frame.pixels.data() + std::size_t{row} * width * 4,
                image->pixels.data() + (std::size_t{y + row} * image->width + x) * 4, std::size_t{width} * 4);
  }
  return {};
}

}  // namespace ravo
