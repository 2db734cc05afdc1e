#include "captures.h"

#include <cstdio>

#include "capture/png_encoder.h"
#include "capture/screen_capture.h"
#include "capture/system_capture_tool.h"
#include "platform/x11_screen_source.h"
#include "platform/x11_windows.h"

namespace ravo::capture_tool {

int fail(const std::string& message) {
  std::fprintf(stderr, "ravo-screencapture: %s\n", message.c_str());
  return kExitFailed;
}

int write_frame(const RgbaFrame& frame, const std::string& output) {
  PngEncoder encoder;
  const PixelView pixels{frame.pixels.data(), frame.width, frame.height, 4, 8, frame.stride()};
  if (auto written = encoder.write(pixels, output); !written)
    return fail("cannot write " + output + ": " + written.error());
  return kExitCaptured;
}

// Captures the main display into memory and throws it away: the answer is whether it worked
// (on Wayland, whether the portal lets the program take screenshots). Nothing goes to the
// clipboard, so a permission check does not replace what the user copied.
int capture_test(ScreenSource& source) {
  auto monitors = source.monitors();
  if (!monitors) return fail(monitors.error());
  auto index = choose_monitor(*monitors);
  if (!index) return fail(index.error());
  RgbaFrame frame;
  if (auto captured = source.capture(*index, frame); !captured) return fail(captured.error());
  return kExitCaptured;
}

int main_display(ScreenSource& source, const std::string& output) {
  ScreenCapture capture(source);
  if (auto done = capture.capture_fullscreen(std::nullopt, output); !done) return fail(done.error());
  return kExitCaptured;
}

int active_window(const std::string& output) {
  auto windows = X11Windows::connect();
  if (!windows) return fail(windows.error());
  auto rect = (*windows)->active_window();
  if (!rect) return fail(rect.error());
  X11ScreenSource source(X11ScreenSource::Reuse::once);
  RgbaFrame frame;
  if (auto grabbed = source.capture_rect(rect->x, rect->y, rect->width, rect->height, frame); !grabbed)
    return fail(grabbed.error());
  return write_frame(frame, output);
}

}  // namespace ravo::capture_tool
