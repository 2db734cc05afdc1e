/*
 * Takes pictures of a monitor and hands them to the PNG encoder, and describes monitors and
 * results as JSON. A capture asks the source for its monitors, picks one, borrows a workspace, has
 * the source fill the workspace's frame and encodes from that frame straight to the file. The
 * workspace goes back once the file is written or the capture has failed, and the mutex guards
 * only the slot where an idle one waits, so captures do not hold it while they work.
 */
#include "capture/screen_capture.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "capture/png_encoder.h"

namespace ravo {

Json to_json(const MonitorInfo& monitor) {
  Json json = Json::object();
  json["id"] = monitor.id;
  json["name"] = monitor.name;
  json["width"] = monitor.width;
  json["height"] = monitor.height;
  json["x"] = monitor.x;
  json["y"] = monitor.y;
  json["is_primary"] = monitor.is_primary;
  return json;
}

Json to_json(const CaptureResult& result) {
  Json json = Json::object();
  json["success"] = result.success;
  // An absent value becomes null, so both keys are present in either outcome.
  json["path"] = result.path ? Json(*result.path) : Json(nullptr);
  json["error"] = result.error ? Json(*result.error) : Json(nullptr);
  return json;
}

std::expected<std::size_t, std::string> choose_monitor(const std::vector<MonitorDescription>& monitors) {
  if (monitors.empty()) return std::unexpected(std::string("No monitors found"));
  auto primary = std::find_if(monitors.begin(), monitors.end(),
                              [](const MonitorDescription& m) { return m.primary.value_or(false); });
  // The fallback index 0 is valid because an empty list has already been refused.
  return primary == monitors.end() ? 0 : static_cast<std::size_t>(primary - monitors.begin());
}

// For a monitor at x 1920 with a frame 1920 wide, a region at x 1900 of width 100 gives x 0 and
// width min(100, 1920) = 100. One at x 3800 gives x 1880 and width min(100, 40) = 40.
std::expected<FrameRect, std::string> region_in_frame(const Region& region, std::int32_t monitor_x,
                                                      std::int32_t monitor_y, std::uint32_t frame_width,
                                                      std::uint32_t frame_height) {
  // In 64 bits: desktop coordinates near the 32-bit limits must not wrap around.
  const std::int64_t ox = std::max<std::int64_t>(std::int64_t{region.x} - monitor_x, 0);
  const std::int64_t oy = std::max<std::int64_t>(std::int64_t{region.y} - monitor_y, 0);
  // A region wholly past the edge makes the difference negative; raised to 0, it ends in the error
  // below.
  const std::int64_t width =
      std::min<std::int64_t>(region.width, std::max<std::int64_t>(frame_width - ox, 0));
  const std::int64_t height =
      std::min<std::int64_t>(region.height, std::max<std::int64_t>(frame_height - oy, 0));
  if (width == 0 || height == 0) return std::unexpected(std::string("Invalid crop region"));
  // The casts lose nothing: with both sizes above zero, each offset lies inside the frame and each
  // size is at most the frame's.
  return FrameRect{static_cast<std::uint32_t>(ox), static_cast<std::uint32_t>(oy),
                   static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

// The frame and the encoder travel as a pair, used by one capture at a time, because the encoder
// reuses its buffers from image to image.
struct ScreenCapture::Workspace {
  RgbaFrame frame;
  PngEncoder encoder;
};

ScreenCapture::ScreenCapture(ScreenSource& source) : source_(source) {}

// Defined here, where Workspace is a complete type, as destroying the unique_ptr to it requires.
ScreenCapture::~ScreenCapture() = default;

std::unique_ptr<ScreenCapture::Workspace> ScreenCapture::take_workspace() {
  std::lock_guard lock(mutex_);
  // Moving out leaves `idle_` null, so a second capture running meanwhile makes its own workspace.
  if (idle_) return std::move(idle_);
  return std::make_unique<Workspace>();
}

void ScreenCapture::return_workspace(std::unique_ptr<Workspace> workspace) {
  std::lock_guard lock(mutex_);
  // When another capture has already filled the slot, this workspace is freed with the parameter.
  if (!idle_) idle_ = std::move(workspace);
}

std::expected<std::vector<MonitorInfo>, std::string> ScreenCapture::get_monitors() {
  auto monitors = source_.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  std::vector<MonitorInfo> list;
  list.reserve(monitors->size());
  for (std::size_t i = 0; i < monitors->size(); ++i) {
    const MonitorDescription& m = (*monitors)[i];
    // The id is the position in the source's list, the same number capture_fullscreen takes as
    // `monitor_id`.
    list.push_back({static_cast<std::uint32_t>(i), m.name.value_or(""), m.width.value_or(0),
                    m.height.value_or(0), m.x.value_or(0), m.y.value_or(0), m.primary.value_or(false)});
  }
  return list;
}

std::expected<void, std::string> ScreenCapture::capture_region(const Region& region,
                                                               const std::filesystem::path& path) {
  auto monitors = source_.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  auto index = choose_monitor(*monitors);
  if (!index) return std::unexpected(index.error());
  const MonitorDescription& monitor = (*monitors)[*index];

  auto workspace = take_workspace();
  // Failures are stored here instead of returned at once, so that each path below reaches
  // return_workspace.
  std::expected<void, std::string> result;
  if (auto captured = source_.capture(*index, workspace->frame); !captured) {
    result = std::unexpected(captured.error());
  } else {
    const RgbaFrame& frame = workspace->frame;
    auto rect =
        region_in_frame(region, monitor.x.value_or(0), monitor.y.value_or(0), frame.width, frame.height);
    if (!rect) {
      result = std::unexpected(rect.error());
    } else {
      // The rectangle is encoded straight out of the frame, rows `stride` apart: no copy.
      PixelView view{frame.pixels.data() + rect->y * frame.stride() + std::size_t{rect->x} * 4,
                     rect->width,
                     rect->height,
                     4,
                     8,
                     frame.stride()};
      // The view points into the workspace's frame, so the write has to finish before the
      // workspace is given back.
      result = workspace->encoder.write(view, path);
    }
  }
  return_workspace(std::move(workspace));
  return result;
}

std::expected<void, std::string> ScreenCapture::capture_fullscreen(std::optional<std::uint32_t> monitor_id,
                                                                   const std::filesystem::path& path) {
  auto monitors = source_.monitors();
  if (!monitors) return std::unexpected(monitors.error());
  std::size_t index = 0;
  if (monitor_id) {
    // With two monitors the ids 0 and 1 pass and 2 is refused.
    if (*monitor_id >= monitors->size())
      return std::unexpected("Monitor " + std::to_string(*monitor_id) + " not found");
    index = *monitor_id;
  } else {
    auto chosen = choose_monitor(*monitors);
    if (!chosen) return std::unexpected(chosen.error());
    index = *chosen;
  }

  auto workspace = take_workspace();
  std::expected<void, std::string> captured;
  {
    // While the source fetches the pixels (a grab, or a desktop portal's round trip), another
    // core readies the encoder for them: a fresh process's first touches of its buffers then
    // cost nothing on the way from pixels to file.
    const MonitorDescription& monitor = (*monitors)[index];
    // Being declared in this block, the thread is joined at its end, even when the capture fails.
    // The encoder is therefore no longer in use by `prepare` when `write` starts below or the
    // workspace is returned.
    std::jthread ready_encoder;
    if (monitor.width && monitor.height) {
      try {
        ready_encoder = std::jthread([&encoder = workspace->encoder, width = *monitor.width, height = *monitor.height] {
          encoder.prepare(width, height, 4, 8);
        });
      } catch (const std::system_error&) {
        // No thread to be had: the encode readies its buffers itself.
      }
    }
    captured = source_.capture(index, workspace->frame);
  }
  std::expected<void, std::string> result;
  if (!captured) {
    result = std::unexpected(captured.error());
  } else {
    const RgbaFrame& frame = workspace->frame;
    // Uses the size of the frame that arrived, not the one the monitor reported, which served only
    // to prepare the buffers.
    result = workspace->encoder.write({frame.pixels.data(), frame.width, frame.height, 4, 8, frame.stride()},
                                      path);
  }
  return_workspace(std::move(workspace));
  return result;
}

}  // namespace ravo
