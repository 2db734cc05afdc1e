#include "platform/wayland/portal_screen_source.h"

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/wayland/portal_file.h"
#include "platform/wayland/wayland_outputs.h"

namespace ravo {
namespace {

using namespace std::chrono_literals;

// A desktop may ask the user first (an access dialog): give a person time to answer.
constexpr auto kScreenshotTimeout = 120s;

// The Screenshot request: the path of the file the desktop wrote.
std::expected<std::string, portal::Failure> request_screenshot(portal::Client& client, bool interactive) {
  using portal::Failure;
  auto answer = client.request(portal::kScreenshot, "Screenshot", {""},
                               {{"interactive", interactive}, {"modal", true}}, kScreenshotTimeout);
  if (!answer) return std::unexpected(answer.error());
  auto uri = answer->results.find("uri");
  if (uri == answer->results.end() || !std::holds_alternative<std::string>(uri->second)) {
    return std::unexpected(
        Failure{Failure::Kind::failed, "The desktop portal answered without a screenshot"});
  }
  const std::string& text = std::get<std::string>(uri->second);
  auto path = portal::path_from_file_uri(text);
  if (!path) {
    return std::unexpected(
        Failure{Failure::Kind::failed, "The desktop portal's screenshot is not a local file: " + text});
  }
  return *path;
}

// The desktop's file, read at once (some backends write every screenshot to one fixed file),
// and removed when it was a temporary one.
std::expected<void, portal::Failure> read_screenshot(const std::string& path, RgbaFrame& frame) {
  auto file = portal::take_portal_file(path, ::geteuid(), portal::temporary_dirs());
  auto decoded = file ? decode_png_into(*file, frame) : std::unexpected(file.error());
  if (!decoded) {
    return std::unexpected(
        portal::Failure{portal::Failure::Kind::failed,
                        "Cannot read the desktop portal's screenshot " + path + ": " + decoded.error()});
  }
  return {};
}

}  // namespace

std::expected<void, portal::Failure> portal_screenshot(portal::Client& client, bool interactive,
                                                       RgbaFrame& frame) {
  auto path = request_screenshot(client, interactive);
  if (!path) return std::unexpected(path.error());
  return read_screenshot(*path, frame);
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
  // One monitor is the whole screenshot: decoded where the caller wants it, with no copy,
  // into pages first touched while the desktop takes the picture.
  if (outputs->size() == 1) {
    std::optional<std::string> path;
    {
      const MonitorDescription& only = outputs->front();
      std::jthread ready_frame;
      if (only.width && only.height) {
        try {
          ready_frame = std::jthread([&frame, bytes = std::size_t{*only.width} * *only.height * 4] {
            try {
              frame.pixels.resize(bytes);
              touch_pages(frame.pixels);
            } catch (const std::bad_alloc&) {
              // The decode will say so.
            }
          });
        } catch (const std::system_error&) {
          // No thread to be had: the decode touches the pages itself.
        }
      }
      auto requested = request_screenshot(*client_, false);
      if (!requested) return std::unexpected(requested.error().message);
      path = std::move(*requested);
    }
    auto read = read_screenshot(*path, frame);
    if (!read) return std::unexpected(read.error().message);
    return {};
  }
  RgbaFrame desktop;
  auto shot = portal_screenshot(*client_, false, desktop);
  if (!shot) return std::unexpected(shot.error().message);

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
  std::uint32_t width = monitor.width.value_or(desktop.width);
  std::uint32_t height = monitor.height.value_or(desktop.height);
  if (x >= desktop.width || y >= desktop.height) {
    return std::unexpected(std::string("The desktop portal's screenshot does not show the monitor"));
  }
  width = std::min(width, desktop.width - x);
  height = std::min(height, desktop.height - y);
  frame.width = width;
  frame.height = height;
  frame.pixels.resize(std::size_t{width} * height * 4);
  for (std::uint32_t row = 0; row < height; ++row) {
    std::memcpy(frame.pixels.data() + std::size_t{row} * width * 4,
                desktop.pixels.data() + (std::size_t{y + row} * desktop.width + x) * 4,
                std::size_t{width} * 4);
  }
  return {};
}

}  // namespace ravo
