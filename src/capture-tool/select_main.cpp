// ravo-screencapture-select: the interactive selection of ravo-screencapture ("-i -s FILE"),
// a program of its own so that the tool's other command lines start without loading Qt.
// ravo-screencapture replaces itself with this program, keeping its arguments, so the
// process, its id and its command line stay those of the tool.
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
#include "capture/system_capture_tool.h"
#include "command_line.h"
#include "platform/x11_screen_source.h"
#include "selection_overlay.h"

namespace {

using namespace ravo;
using namespace ravo::capture_tool;

int fail(const std::string& message) {
  std::fprintf(stderr, "ravo-screencapture: %s\n", message.c_str());
  return kExitFailed;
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

int interactive(int argc, char** argv, const std::string& output) {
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
  if (!line || line->mode != Mode::interactive) {
    std::fputs(kUsage, stderr);
    return kExitFailed;
  }
  return interactive(argc, argv, line->output);
}
