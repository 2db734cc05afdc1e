// ScreenCapture: monitors and PNG files of the screen, over a ScreenSource. It keeps no
// state that a caller could see; what it keeps between calls is memory (frames and encoder
// buffers), so that a capture on the user's critical path does not start by touching tens of
// fresh megabytes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "capture/region.h"
#include "dispatch/json.h"
#include "platform/screen_source.h"

namespace ravo {

struct MonitorInfo {
  std::uint32_t id = 0;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool is_primary = false;

  bool operator==(const MonitorInfo&) const = default;
};
Json to_json(const MonitorInfo& monitor);

// The answer of the capture commands: a written file, or the reason there is none.
struct CaptureResult {
  bool success = false;
  std::optional<std::string> path;
  std::optional<std::string> error;

  static CaptureResult saved(std::string path) { return {true, std::move(path), std::nullopt}; }
  static CaptureResult failed(std::string error) { return {false, std::nullopt, std::move(error)}; }
};
Json to_json(const CaptureResult& result);

// The monitor a capture takes when none is named: the first that says it is primary (an
// unreadable flag is "not primary"), else the first; "No monitors found" for none.
std::expected<std::size_t, std::string> choose_monitor(const std::vector<MonitorDescription>& monitors);

// A rectangle of a captured frame, in its pixels.
struct FrameRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameRect&) const = default;
};

// Where a desktop region falls in the W x H frame of a monitor at (monitor_x, monitor_y): a
// region starting left of or above the monitor starts at its edge with its full size, one
// running past the right or bottom edge is cut there. "Invalid crop region" when nothing is
// left. No scale factor is applied between desktop coordinates and frame pixels.
std::expected<FrameRect, std::string> region_in_frame(const Region& region, std::int32_t monitor_x,
                                                      std::int32_t monitor_y, std::uint32_t frame_width,
                                                      std::uint32_t frame_height);

class ScreenCapture {
 public:
  explicit ScreenCapture(ScreenSource& source);
  ~ScreenCapture();

  // Every monitor in the source's order, properties it cannot give left empty.
  std::expected<std::vector<MonitorInfo>, std::string> get_monitors();
  // The region of the chosen monitor, written to `path` as 8-bit RGBA PNG.
  std::expected<void, std::string> capture_region(const Region& region, const std::filesystem::path& path);
  // One whole monitor (the one at `monitor_id`, or the chosen one) written to `path`.
  std::expected<void, std::string> capture_fullscreen(std::optional<std::uint32_t> monitor_id,
                                                      const std::filesystem::path& path);

 private:
  struct Workspace;
  // Captures running at once each take a workspace; one is kept for the next capture.
  std::unique_ptr<Workspace> take_workspace();
  void return_workspace(std::unique_ptr<Workspace> workspace);

  ScreenSource& source_;
  std::mutex mutex_;
  std::unique_ptr<Workspace> idle_;
};

}  // namespace ravo
