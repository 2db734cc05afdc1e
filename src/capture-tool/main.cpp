// ravo-screencapture: serves the macOS screencapture command lines that Ravo uses, on X11 and,
// through the desktop portals, in Wayland sessions that offer them (there the selection is the
// desktop's own region picker: a Wayland client can neither read the screen nor place an
// overlay over every output itself).
// Exit status 0 is a capture; 1 a cancelled selection (nothing written); 2 a failure.
#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/screen_capture.h"
#include "capture/system_capture_tool.h"
#include "command_line.h"
#include "platform/x11_screen_source.h"
#include "selection_overlay.h"
#ifdef RAVO_WAYLAND
#include "platform/wayland/portal_client.h"
#include "platform/wayland/portal_screen_source.h"
#endif

namespace {

using namespace ravo;
using namespace ravo::capture_tool;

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

int save(const QImage& image, const std::string& output) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
  PngEncoder encoder;
  const PixelView view{rgba.constBits(),
                       static_cast<std::uint32_t>(rgba.width()),
                       static_cast<std::uint32_t>(rgba.height()),
                       4,
                       8,
                       static_cast<std::size_t>(rgba.bytesPerLine())};
  if (auto written = encoder.write(view, output); !written)
    return fail("cannot write " + output + ": " + written.error());
  return kExitCaptured;
}

// X11 hands the keyboard to a window only once it is mapped, which happens some time after
// show(); an override-redirect window gets no focus otherwise, so keep asking briefly.
void grab_keyboard_when_mapped(QWidget* widget, int attempts = 100) {
  if (widget->windowHandle() != nullptr && widget->windowHandle()->setKeyboardGrabEnabled(true)) return;
  if (attempts == 0) return;
  QTimer::singleShot(20, widget, [widget, attempts] { grab_keyboard_when_mapped(widget, attempts - 1); });
}

#ifdef RAVO_WAYLAND
// The desktop's picker through the Screenshot portal; its cancel (or refusal) is a cancel here.
int interactive_through_portal(const std::string& output) {
  auto client = portal::Client::connect();
  if (!client) return fail(client.error());
  auto image = portal_screenshot(**client, true);
  if (!image) {
    const auto kind = image.error().kind;
    if (kind == portal::Failure::Kind::cancelled || kind == portal::Failure::Kind::denied) return kExitCancelled;
    return fail(image.error().message);
  }
  PngEncoder encoder;
  if (auto written = encoder.write(image->view(), output); !written)
    return fail("cannot write " + output + ": " + written.error());
  return kExitCaptured;
}
#endif

int interactive(int argc, char** argv, const std::string& output) {
#ifdef RAVO_WAYLAND
  if (portal_road()) return interactive_through_portal(output);
#endif
  // Qt aborts when it cannot open the display; find that out first and fail cleanly.
  if (auto reachable = X11ScreenSource(X11ScreenSource::Reuse::once).monitors(); !reachable) {
    return fail(reachable.error());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ravo-screencapture"));

  std::vector<std::unique_ptr<SelectionOverlay>> overlays;
  for (QScreen* screen : QGuiApplication::screens()) {
    overlays.push_back(std::make_unique<SelectionOverlay>(screen, screen->grabWindow(0).toImage()));
  }
  if (overlays.empty()) return fail("no screen to select from");

  int status = kExitCancelled;
  for (auto& overlay : overlays) {
    QObject::connect(overlay.get(), &SelectionOverlay::confirmed, &app, [&](SelectionOverlay* chosen) {
      for (auto& other : overlays) other->hide();
      status = save(chosen->selected_image(), output);
      app.quit();
    });
    QObject::connect(overlay.get(), &SelectionOverlay::cancelled, &app, [&] {
      status = kExitCancelled;
      app.quit();
    });
    overlay->show();
  }
  SelectionOverlay* under_pointer = overlays.front().get();
  for (auto& overlay : overlays) {
    if (overlay->geometry().contains(QCursor::pos())) under_pointer = overlay.get();
  }
  under_pointer->activateWindow();
  grab_keyboard_when_mapped(under_pointer);
  app.exec();
  return status;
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
      return interactive(argc, argv, line->output);
  }
  return kExitFailed;
}
