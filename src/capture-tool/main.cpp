// ravo-screencapture: serves the macOS screencapture command lines that Ravo uses, on X11 and,
// through the desktop portals, in Wayland sessions that offer them (there the selection is the
// desktop's own region picker: a Wayland client can neither read the screen nor place an
// overlay over every output itself).
// Exit status 0 is a capture; 1 a cancelled selection (nothing written); 2 a failure.
// This program loads no Qt: the full-screen capture and the capture test run in a few
// milliseconds of start-up, where loading Qt's fifty libraries took about 50 ms of CPU. The
// interactive selection, which needs windows, is ravo-screencapture-select next to it, run in
// this same process (exec) so that callers still see the tool they started.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/screen_capture.h"
#include "capture/system_capture_tool.h"
#include "command_line.h"
#include "platform/x11_screen_source.h"
#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"
#include "platform/wayland/portal_screen_source.h"
#endif

namespace {

using namespace ravo;
using namespace ravo::capture_tool;

constexpr const char* kSelectProgram = "ravo-screencapture-select";

int fail(const std::string& message) {
  std::fprintf(stderr, "ravo-screencapture: %s\n", message.c_str());
  return kExitFailed;
}

bool portal_road() {
#ifdef RAVO_WAYLAND
  static const bool available = portal::portal_road_available();
  return available;
#else
  return false;
#endif
}

// The tool captures once, so the X11 source keeps no shared segment.
std::unique_ptr<ScreenSource> screen_source() {
#ifdef RAVO_WAYLAND
  if (portal_road()) return std::make_unique<PortalScreenSource>();
#endif
  return std::make_unique<X11ScreenSource>(X11ScreenSource::Reuse::once);
}

// Captures the main display into memory and throws it away: the answer is whether it worked
// (on Wayland, whether the portal lets the program take screenshots). Nothing goes to the
// clipboard, so a permission check does not replace what the user copied.
int capture_test() {
#ifdef RAVO_WAYLAND
  // A screenshot through the portal may ask the user every time: the question goes to the
  // portal and its permission store instead, and nothing is captured.
  if (portal_road()) {
    auto client = portal::Client::connect();
    if (!client) return fail(client.error());
    if (!(*client)->interface_version(portal::kScreenshot))
      return fail("the desktop portal offers no Screenshot");
    if ((*client)->stored_screenshot_permission() == false) {
      return fail("the desktop's permission store refuses screenshots to Ravo");
    }
    return kExitCaptured;
  }
#endif
  auto owned = screen_source();
  ScreenSource& source = *owned;
  auto monitors = source.monitors();
  if (!monitors) return fail(monitors.error());
  auto index = choose_monitor(*monitors);
  if (!index) return fail(index.error());
  RgbaFrame frame;
  if (auto captured = source.capture(*index, frame); !captured) return fail(captured.error());
  return kExitCaptured;
}

// The same capture as the core's full-screen command: the primary monitor, the same encoder.
int main_display(const std::string& output) {
  auto source = screen_source();
  ScreenCapture capture(*source);
  if (auto done = capture.capture_fullscreen(std::nullopt, output); !done) return fail(done.error());
  return kExitCaptured;
}

#ifdef RAVO_WAYLAND
// The desktop's picker through the Screenshot portal; its cancel (or refusal) is a cancel here.
int interactive_through_portal(const std::string& output) {
  auto client = portal::Client::connect();
  if (!client) return fail(client.error());
  RgbaFrame image;
  if (auto shot = portal_screenshot(**client, true, image); !shot) {
    const auto kind = shot.error().kind;
    if (kind == portal::Failure::Kind::cancelled || kind == portal::Failure::Kind::denied)
      return kExitCancelled;
    // The picker ended without a choice on the desktop's side: no region, as after a cancel,
    // but the reason is the desktop's failure, and it is said.
    if (kind == portal::Failure::Kind::ended) {
      std::fprintf(stderr, "ravo-screencapture: %s\n", shot.error().message.c_str());
      return kExitCancelled;
    }
    return fail(shot.error().message);
  }
  PngEncoder encoder;
  const PixelView pixels{image.pixels.data(), image.width, image.height, 4, 8, image.stride()};
  if (auto written = encoder.write(pixels, output); !written)
    return fail("cannot write " + output + ": " + written.error());
  return kExitCaptured;
}
#endif

// Becomes the selection program that sits next to this one, with the same arguments.
int interactive(char** argv, const std::string& output) {
#ifdef RAVO_WAYLAND
  if (portal_road()) return interactive_through_portal(output);
#else
  (void)output;
#endif
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail("cannot find the selection program: " + error.message());
  const auto program = self.parent_path() / kSelectProgram;
  ::execv(program.c_str(), argv);
  return fail("cannot start " + program.string() + ": " + std::strerror(errno));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  auto line = parse_command_line(args);
  if (!line) {
    std::fputs(kUsage, stderr);
    return kExitFailed;
  }
  switch (line->mode) {
    case Mode::capture_test:
      return capture_test();
    case Mode::main_display:
      return main_display(line->output);
    case Mode::interactive:
      return interactive(argv, line->output);
  }
  return kExitFailed;
}
