#include "recording/ffmpeg_command_line.h"

#include <cstdlib>

#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"
#include "platform/wayland/screen_cast.h"
#endif

namespace ravo::recording {
namespace {

// Arguments that select the input differ per platform; they sit where the macOS line has
// "-f avfoundation -framerate 30 -capture_cursor 1 -i <device>".
void add_input(std::vector<std::string>& args, const AvfoundationScreen&, bool with_audio) {
  args.insert(args.end(), {"-f", "avfoundation", "-framerate", "30", "-capture_cursor", "1", "-i",
                           with_audio ? "Capture screen 0:0" : "Capture screen 0:none"});
}

void add_input(std::vector<std::string>& args, const X11Screen& screen, bool with_audio) {
  args.insert(args.end(), {"-f", "x11grab", "-framerate", "30", "-draw_mouse", "1"});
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
void add_input(std::vector<std::string>& args, const PipeWireFrames& frames, bool with_audio) {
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
                                             const std::filesystem::path& output) {
  // No "-nostdin": FFmpeg must keep reading its standard input, where the stop request arrives.
  std::vector<std::string> args{"-loglevel", "level+info"};
  std::visit([&](const auto& input) { add_input(args, input, with_audio); }, source);
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-crf", "23", "-pix_fmt", "yuv420p"});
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

std::expected<CaptureSource, std::string> platform_capture_source([[maybe_unused]] ScreenSource& screens) {
#ifdef __APPLE__
  return AvfoundationScreen{};
#else
#ifdef RAVO_WAYLAND
  // The same road as screenshots: a Wayland session with the portal records through it.
  if (portal::portal_road_available()) {
    auto feed = wayland::start_screen_cast();
    if (!feed) return std::unexpected(feed.error());
    return PipeWireFrames{std::make_shared<const UniqueFd>(std::move(feed->frames)), feed->width,
                          feed->height, std::move(feed->end)};
  }
#endif
  const char* display = std::getenv("DISPLAY");
  auto monitors = screens.monitors();
  return x11_first_monitor(display != nullptr ? display : ":0",
                           monitors ? *monitors : std::vector<MonitorDescription>{});
#endif
}

}  // namespace ravo::recording
