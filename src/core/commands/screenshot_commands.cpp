#include "commands/screenshot_commands.h"

#include <memory>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "app/ui_texts.h"
#include "capture/image.h"
#include "capture/own_windows.h"
#include "capture/region.h"
#include "capture/screen_capture.h"
#include "capture/system_capture_tool.h"
#include "platform/shell.h"
#include "text/uuid.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

auto logger() { return logging::get("ravo::commands::screenshot"); }

// A failure to create the directory is left to the write that follows, which reports it.
fs::path prepared_capture_dir() {
  fs::path dir = paths::capture_dir();
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path new_capture_path() { return prepared_capture_dir() / (new_uuid_v4() + ".png"); }

// The extension comes from a page; a slash in it would put the file outside the capture
// directory ("png/../../x"), so path separators and NUL bytes become underscores.
std::string safe_extension(std::string extension) {
  for (char& c : extension) {
    if (c == '/' || c == '\0') c = '_';
  }
  return extension;
}

// The capture tool's countdown takes whole seconds up to ten minutes.
constexpr std::uint32_t kMaxDelaySeconds = 600;

std::optional<CaptureResult> bad_delay(std::uint32_t delay) {
  if (delay <= kMaxDelaySeconds) return std::nullopt;
  return CaptureResult::failed("The delay is at most " + std::to_string(kMaxDelaySeconds) + " seconds");
}

CaptureResult capture_region_interactive(std::uint32_t delay) {
  auto log = logger();
  if (auto bad = bad_delay(delay)) return *bad;
  log->info("Starting interactive region capture");
  const fs::path path = new_capture_path();
  if (capture_tool::select_region(path, delay) == capture_tool::Selection::captured) {
    log->info("Interactive region capture saved to: {}", paths::to_text(path));
    return CaptureResult::saved(paths::to_text(path));
  }
  log->info("Region selection cancelled or failed");
  return CaptureResult::failed("Region selection cancelled or failed");
}

CaptureResult capture_window(bool active, std::uint32_t delay) {
  auto log = logger();
  if (auto bad = bad_delay(delay)) return *bad;
  log->info("Starting window capture, active: {}, delay: {} s", active, delay);
  const fs::path path = new_capture_path();
  if (capture_tool::capture_window(path, active, delay) == capture_tool::Selection::captured) {
    log->info("Window capture saved to: {}", paths::to_text(path));
    return CaptureResult::saved(paths::to_text(path));
  }
  log->info("Window capture cancelled or failed");
  return CaptureResult::failed("Window capture cancelled or failed");
}

CaptureResult capture_fullscreen(ScreenCapture& capture, std::optional<std::uint32_t> monitor_id,
                                 std::uint32_t delay) {
  auto log = logger();
  if (auto bad = bad_delay(delay)) return *bad;
  log->info("Capturing fullscreen, monitor_id: {}",
            monitor_id ? "Some(" + std::to_string(*monitor_id) + ")" : std::string("None"));
  // The countdown is the tool's; the capture itself stays here, for any monitor. A countdown
  // that could not be shown still waited, or failed at once: the capture goes ahead either way.
  if (delay > 0 && !capture_tool::count_down(delay)) log->warn("The countdown of a delayed capture failed");
  const fs::path path = new_capture_path();
  if (auto done = capture.capture_fullscreen(monitor_id, path); !done) {
    log->error("Fullscreen capture failed: {}", done.error());
    return CaptureResult::failed(done.error());
  }
  log->info("Fullscreen captured successfully: {}", paths::debug_quoted(path));
  return CaptureResult::saved(paths::to_text(path));
}

CaptureResult capture_region(ScreenCapture& capture, const Region& region) {
  auto log = logger();
  log->info("Capturing region: {}", to_text(region));
  const fs::path path = new_capture_path();
  if (auto done = capture.capture_region(region, path); !done) {
    log->error("Region capture failed: {}", done.error());
    return CaptureResult::failed(done.error());
  }
  log->info("Region captured successfully: {}", paths::debug_quoted(path));
  return CaptureResult::saved(paths::to_text(path));
}

CaptureResult crop_screenshot(const std::string& source_path, const Region& region) {
  auto log = logger();
  log->info("Cropping screenshot: {} with region {}", source_path, to_text(region));
  auto source = read_image(source_path);
  if (!source) {
    std::string message = "Failed to open source image: " + source.error();
    log->error("{}", message);
    return CaptureResult::failed(std::move(message));
  }
  // Negative edges, read as unsigned, lie past the image and leave an empty crop.
  const Image cropped = crop(*source, static_cast<std::uint32_t>(region.x),
                             static_cast<std::uint32_t>(region.y), region.width, region.height);
  const fs::path path = new_capture_path();
  PngEncoder encoder;
  if (auto written = encoder.write(cropped.view(), path); !written) {
    std::string message = "Failed to save cropped image: " + written.error();
    log->error("{}", message);
    return CaptureResult::failed(std::move(message));
  }
  log->info("Cropped screenshot saved: {}", paths::debug_quoted(path));
  return CaptureResult::saved(paths::to_text(path));
}

// The newest PNG in the capture directory: the last capture, whichever road took it.
std::optional<fs::path> last_capture() {
  std::error_code error;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (fs::directory_iterator it(paths::capture_dir(), error), end; !error && it != end;
       it.increment(error)) {
    if (it->path().extension() != ".png" || !it->is_regular_file(error)) continue;
    const auto written = it->last_write_time(error);
    if (error) continue;
    if (!newest || written > newest_time) {
      newest = it->path();
      newest_time = written;
    }
  }
  return newest;
}

CommandResult pin_image(Shell& shell, std::optional<std::string> path) {
  if (!path) {
    auto last = last_capture();
    if (!last) return std::unexpected(ui_text(UiText::pin_nothing_captured, saved_ui_language()));
    path = paths::to_text(*last);
  }
  logger()->info("Pinning {}", *path);
  if (auto shown = shell.pin_image(*path); !shown) return std::unexpected(shown.error());
  return Json(*path);
}

std::string get_temp_path(const std::string& extension) {
  return paths::to_text(prepared_capture_dir() / (new_uuid_v4() + "." + safe_extension(extension)));
}

}  // namespace

void register_screenshot_commands(Dispatcher& dispatcher, CommandContext& context) {
  auto capture = std::make_shared<ScreenCapture>(context.screens);
  // Whoever asks (a page, the command line, a script), the program's windows stay out of the shot.
  auto own_windows = std::make_shared<OwnWindows>(context.shell);

  dispatcher.add("capture_region_interactive", Runs::task, [own_windows](const Args& args) -> CommandBody {
    const auto delay = args.optional<std::uint32_t>("delay").value_or(0);
    return [own_windows, delay] {
      OwnWindows::Hidden hidden(*own_windows);
      return CommandResult(to_json(capture_region_interactive(delay)));
    };
  });
  dispatcher.add("capture_fullscreen", Runs::task, [capture, own_windows](const Args& args) -> CommandBody {
    auto monitor_id = args.optional<std::uint32_t>("monitorId");
    const auto delay = args.optional<std::uint32_t>("delay").value_or(0);
    return [capture, own_windows, monitor_id, delay] {
      OwnWindows::Hidden hidden(*own_windows);
      return CommandResult(to_json(capture_fullscreen(*capture, monitor_id, delay)));
    };
  });
  dispatcher.add("capture_window", Runs::task, [own_windows](const Args& args) -> CommandBody {
    const bool active = args.optional<bool>("active").value_or(false);
    const auto delay = args.optional<std::uint32_t>("delay").value_or(0);
    return [own_windows, active, delay] {
      OwnWindows::Hidden hidden(*own_windows);
      return CommandResult(to_json(capture_window(active, delay)));
    };
  });
  dispatcher.add("capture_region", Runs::task, [capture, own_windows](const Args& args) -> CommandBody {
    auto region = args.required<Region>("region");
    return [capture, own_windows, region] {
      OwnWindows::Hidden hidden(*own_windows);
      return CommandResult(to_json(capture_region(*capture, region)));
    };
  });
  dispatcher.add("crop_screenshot", Runs::task, [](const Args& args) -> CommandBody {
    auto source_path = args.required<std::string>("sourcePath");
    auto region = args.required<Region>("region");
    return [source_path, region] { return CommandResult(to_json(crop_screenshot(source_path, region))); };
  });
  dispatcher.add("get_monitors", Runs::task, [capture](const Args&) -> CommandBody {
    return [capture]() -> CommandResult {
      auto monitors = capture->get_monitors();
      if (!monitors) return std::unexpected(monitors.error());
      Json list = Json::array();
      for (const auto& monitor : *monitors) list.push_back(to_json(monitor));
      return list;
    };
  });
  dispatcher.add("pin_image", Runs::task, [&shell = context.shell](const Args& args) -> CommandBody {
    auto path = args.optional<std::string>("path");
    return [&shell, path] { return pin_image(shell, path); };
  });
  dispatcher.add("get_temp_path", Runs::task, [](const Args& args) -> CommandBody {
    auto extension = args.required<std::string>("extension");
    return [extension] { return CommandResult(get_temp_path(extension)); };
  });
}

}  // namespace ravo
