#include "recording/ffmpeg_command_line.h"

#include <algorithm>
#include <cstdlib>

#include "recording/x11_pointer.h"

#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"
#include "platform/wayland/screen_cast.h"
#endif

namespace ravo::recording {
namespace {

// Arguments that select the input differ per platform; they sit where the macOS line has
// "-f avfoundation -framerate 30 -capture_cursor 1 -i <device>".
void add_input(std::vector<std::string>& args, const AvfoundationScreen&, bool with_audio,
               const RecordingOptions& options) {
  args.insert(args.end(), {"-f", "avfoundation", "-framerate", std::to_string(options.frame_rate),
                           "-capture_cursor", options.cursor ? "1" : "0", "-i",
                           with_audio ? "Capture screen 0:0" : "Capture screen 0:none"});
}

void add_input(std::vector<std::string>& args, const X11Screen& screen, bool with_audio,
               const RecordingOptions& options) {
  args.insert(args.end(), {"-f", "x11grab", "-framerate", std::to_string(options.frame_rate), "-draw_mouse",
                           options.cursor ? "1" : "0"});
  std::string input = screen.display;
  if (screen.area) {
    args.insert(args.end(), {"-video_size",
                             std::to_string(screen.area->width) + "x" + std::to_string(screen.area->height)});
    input += "+" + std::to_string(screen.area->x) + "," + std::to_string(screen.area->y);
  }
  args.insert(args.end(), {"-i", input});
  if (with_audio) args.insert(args.end(), {"-f", "pulse", "-i", "default"});
}

// Named by its path rather than "pipe:3": FFmpeg stops reading its standard input (where the
// stop request arrives) when any input is a "pipe:".
// The feed comes at 30 frames a second whatever the settings say; another rate is made by
// FFmpeg's output rate (see recording_arguments).
void add_input(std::vector<std::string>& args, const PipeWireFrames& frames, bool with_audio,
               const RecordingOptions&) {
  args.insert(args.end(), {"-f", "rawvideo", "-pixel_format", "yuv420p", "-video_size",
                           std::to_string(frames.width) + "x" + std::to_string(frames.height), "-framerate",
                           "30", "-i", "/dev/fd/3"});
  if (with_audio) args.insert(args.end(), {"-f", "pulse", "-i", "default"});
}

}  // namespace

std::vector<int> passed_descriptors(const CaptureSource& source) {
  const auto* frames = std::get_if<PipeWireFrames>(&source);
  if (frames == nullptr || !frames->frames || !*frames->frames) return {};
  return {frames->frames->get()};
}

std::vector<std::string> recording_arguments(const CaptureSource& source, bool with_audio,
                                             const std::filesystem::path& output,
                                             const RecordingOptions& options) {
  // No "-nostdin": FFmpeg must keep reading its standard input, where the stop request arrives.
  std::vector<std::string> args{"-loglevel", "level+info"};
  std::visit([&](const auto& input) { add_input(args, input, with_audio, options); }, source);
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", std::to_string(options.crf),
                           "-pix_fmt", "yuv420p"});
  if (std::holds_alternative<PipeWireFrames>(source) && options.frame_rate != 30) {
    args.insert(args.end(), {"-r", std::to_string(options.frame_rate)});
  }
  // Fragmented MP4: a header first, then a fragment with its own index at least every second,
  // each written out as it is done. A file whose writer is killed at any moment plays up to
  // its last fragment; a plain MP4 would have no index until FFmpeg finished it.
  args.insert(args.end(), {"-movflags", "+frag_keyframe+empty_moov+default_base_moof", "-frag_duration",
                           "1000000", "-flush_packets", "1"});
  args.insert(args.end(), {"-y", output.string()});
  return args;
}

X11Screen x11_first_monitor(const std::string& display, const std::vector<MonitorDescription>& monitors) {
  X11Screen screen{display, std::nullopt};
  if (monitors.empty()) return screen;
  const MonitorDescription& first = monitors.front();
  if (!first.width || !first.height || !first.x || !first.y) return screen;
  const std::uint32_t width = *first.width & ~std::uint32_t{1};
  const std::uint32_t height = *first.height & ~std::uint32_t{1};
  if (width == 0 || height == 0) return screen;
  screen.area = X11Area{width, height, *first.x, *first.y};
  return screen;
}

namespace {

struct Box {
  std::int64_t left, top, right, bottom;
};

std::optional<Box> box_of(const MonitorDescription& monitor) {
  if (!monitor.width || !monitor.height || !monitor.x || !monitor.y) return std::nullopt;
  return Box{*monitor.x, *monitor.y, *monitor.x + std::int64_t{*monitor.width},
             *monitor.y + std::int64_t{*monitor.height}};
}

// H.264 in 4:2:0 needs even sides: an odd side loses its last column or row.
std::optional<X11Area> even_area(const Box& box) {
  const auto width =
      static_cast<std::uint32_t>(std::min<std::int64_t>(box.right - box.left, 0xFFFFFFFF)) & ~1u;
  const auto height =
      static_cast<std::uint32_t>(std::min<std::int64_t>(box.bottom - box.top, 0xFFFFFFFF)) & ~1u;
  if (width == 0 || height == 0) return std::nullopt;
  return X11Area{width, height, static_cast<std::int32_t>(box.left), static_cast<std::int32_t>(box.top)};
}

}  // namespace

std::expected<X11Screen, std::string> x11_chosen_area(const std::string& display,
                                                      const std::vector<MonitorDescription>& monitors,
                                                      const CaptureChoice& choice) {
  std::vector<Box> boxes;
  for (const auto& monitor : monitors) {
    if (auto box = box_of(monitor)) boxes.push_back(*box);
  }
  if (choice.region) {
    const ScreenArea& region = *choice.region;
    Box wanted{region.x, region.y, region.x + std::int64_t{region.width},
               region.y + std::int64_t{region.height}};
    // x11grab refuses an area that reaches past the screen; the part on no monitor is black
    // anyway, so the region is cut to the monitors' bounding box.
    if (!boxes.empty()) {
      Box bounds = boxes.front();
      for (const auto& box : boxes) {
        bounds = {std::min(bounds.left, box.left), std::min(bounds.top, box.top),
                  std::max(bounds.right, box.right), std::max(bounds.bottom, box.bottom)};
      }
      wanted = {std::max(wanted.left, bounds.left), std::max(wanted.top, bounds.top),
                std::min(wanted.right, bounds.right), std::min(wanted.bottom, bounds.bottom)};
    }
    auto area = wanted.right > wanted.left && wanted.bottom > wanted.top ? even_area(wanted) : std::nullopt;
    if (!area) return std::unexpected(std::string("The region to record is not on any screen"));
    return X11Screen{display, area};
  }
  if (choice.monitor) {
    if (*choice.monitor >= monitors.size()) {
      return std::unexpected("There is no monitor " + std::to_string(*choice.monitor));
    }
    const auto box = box_of(monitors[*choice.monitor]);
    return X11Screen{display, box ? even_area(*box) : std::nullopt};
  }
  if (choice.pointer) {
    const auto [px, py] = *choice.pointer;
    for (const auto& monitor : monitors) {
      const auto box = box_of(monitor);
      if (box && px >= box->left && px < box->right && py >= box->top && py < box->bottom) {
        return X11Screen{display, even_area(*box)};
      }
    }
  }
  return x11_first_monitor(display, monitors);
}

std::expected<CaptureSource, std::string> platform_capture_source(
    [[maybe_unused]] ScreenSource& screens, [[maybe_unused]] const CaptureChoice& choice) {
#ifdef __APPLE__
  return AvfoundationScreen{};
#else
#ifdef RAVO_WAYLAND
  // The same road as screenshots: a Wayland session with the portal records through it.
  if (portal::portal_road_available()) {
    // The portal's stream is a whole output; cutting an area out of it is not done yet, and
    // recording the whole output instead would not be what was asked for.
    if (choice.region)
      return std::unexpected(std::string("Recording a region is not available on this desktop"));
    auto feed = wayland::start_screen_cast();
    if (!feed) return std::unexpected(feed.error());
    return PipeWireFrames{std::make_shared<const UniqueFd>(std::move(feed->frames)), feed->width,
                          feed->height, std::move(feed->end)};
  }
#endif
  const char* display = std::getenv("DISPLAY");
  auto monitors = screens.monitors();
  CaptureChoice chosen = choice;
  if (!chosen.region && !chosen.monitor && !chosen.pointer) chosen.pointer = x11_pointer_position();
  auto area = x11_chosen_area(display != nullptr ? display : ":0",
                              monitors ? *monitors : std::vector<MonitorDescription>{}, chosen);
  if (!area) return std::unexpected(area.error());
  return *area;
#endif
}

}  // namespace ravo::recording
