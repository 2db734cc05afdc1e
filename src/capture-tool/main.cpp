// ravo-screencapture: serves the macOS screencapture command lines that Ravo uses, on X11 and,
// through the desktop portals, in Wayland sessions that offer them (there the selection is the
// desktop's own region picker: a Wayland client can neither read the screen nor place an
// overlay over every output itself).
// Exit status 0 is a capture; 1 a cancelled selection (nothing written); 2 a failure.
// This program loads no Qt: the full-screen capture and the capture test run in a few
// milliseconds of start-up, where loading Qt's fifty libraries took about 50 ms of CPU. The
// interactive selection and window picker and the countdown of a delay, which need windows, are
// ravo-screencapture-select next to it, run in this same process (exec) so that callers still
// see the tool they started.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "capture/system_capture_tool.h"
#include "captures.h"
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

// Whether capture is allowed, without a picture where asking would prompt: a screenshot
// through the portal may ask the user every time, so the question goes to the portal and its
// permission store instead, and nothing is captured. Elsewhere a capture thrown away answers.
int permission_test() {
#ifdef RAVO_WAYLAND
  if (portal_road()) {
    auto client = portal::Client::connect();
    if (!client) return fail(client.error());
    if (!(*client)->interface_version(portal::kScreenshot)) return fail("the desktop portal offers no Screenshot");
    if ((*client)->stored_screenshot_permission() == false) {
      return fail("the desktop's permission store refuses screenshots to Ravo");
    }
    return kExitCaptured;
  }
#endif
  return capture_test(*screen_source());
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
  return write_frame(image, output);
}
#endif

// Becomes the selection program that sits next to this one, with the same arguments: it
// serves whatever needs a window (a selection, a window picker, a countdown).
int become_select_program(char** argv) {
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
#ifdef RAVO_WAYLAND
  if (portal_road()) {
    // No countdown window here: a Wayland client cannot place one above every other window,
    // and it would have to be gone before the portal call anyway.
    if (line->delay_seconds > 0) std::this_thread::sleep_for(std::chrono::seconds(line->delay_seconds));
    switch (line->mode) {
      case Mode::capture_test:
        return permission_test();
      case Mode::main_display:
        return main_display(*screen_source(), line->output);
      // The desktop's own picker offers the window, the region or the whole screen; the focused
      // window cannot be asked for without it.
      case Mode::interactive:
      case Mode::interactive_window:
      case Mode::active_window:
        return interactive_through_portal(line->output);
    }
    return kExitFailed;
  }
#endif
  if (line->delay_seconds > 0) return become_select_program(argv);
  switch (line->mode) {
    case Mode::capture_test:
      return permission_test();
    case Mode::main_display:
      return main_display(*screen_source(), line->output);
    case Mode::active_window:
      return active_window(line->output);
    case Mode::interactive:
    case Mode::interactive_window:
      return become_select_program(argv);
  }
  return kExitFailed;
}
