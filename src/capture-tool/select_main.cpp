// ravo-screencapture-select: what ravo-screencapture does with windows (the region selection
// "-i -s FILE", the window picker "-i -w FILE", the countdown of "-T SECONDS"), a program of its
// own so that the tool's other command lines start without loading Qt.
// ravo-screencapture replaces itself with this program, keeping its arguments, so the
// process, its id and its command line stay those of the tool.
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCursor>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "capture/png_encoder.h"
#include "capture/system_capture_tool.h"
#include "captures.h"
#include "command_line.h"
#include "countdown.h"
#include "platform/x11_screen_source.h"
#include "platform/x11_windows.h"
#include "selection_overlay.h"
#include "window_picker.h"

namespace {

using namespace ravo;
using namespace ravo::capture_tool;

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

// The region selection; ends the event loop with its status.
void select_region(QApplication& app, const std::string& output, int& status) {
  // Kept until the program ends: the overlays live as long as the event loop.
  static std::vector<std::unique_ptr<SelectionOverlay>> overlays;
  for (QScreen* screen : QGuiApplication::screens()) {
    overlays.push_back(std::make_unique<SelectionOverlay>(screen, screen->grabWindow(0).toImage()));
  }
  if (overlays.empty()) {
    status = fail("no screen to select from");
    app.quit();
    return;
  }
  status = kExitCancelled;
  for (auto& overlay : overlays) {
    QObject::connect(overlay.get(), &SelectionOverlay::confirmed, &app,
                     [&app, output, &status](SelectionOverlay* chosen) {
                       for (auto& other : overlays) other->hide();
                       status = save(chosen->selected_image(), output);
                       app.quit();
                     });
    QObject::connect(overlay.get(), &SelectionOverlay::cancelled, &app, [&app, &status] {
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
}

// The window picker over the screen as it is now; ends the event loop with its status.
void pick_window(QApplication& app, const std::string& output, int& status) {
  auto fail_now = [&](const std::string& message) {
    status = fail(message);
    app.quit();
  };
  // The window list first: the picker's own windows must not be among them.
  auto windows = X11Windows::connect();
  if (!windows) return fail_now(windows.error());
  auto listed = (*windows)->visible_windows();
  if (!listed) return fail_now(listed.error());
  std::vector<QRect> rects;
  for (const ScreenRect& rect : *listed)
    rects.emplace_back(rect.x, rect.y, static_cast<int>(rect.width), static_cast<int>(rect.height));
  X11ScreenSource source(X11ScreenSource::Reuse::once);
  RgbaFrame frame;
  if (auto grabbed =
          source.capture_rect(0, 0, (*windows)->screen_width(), (*windows)->screen_height(), frame);
      !grabbed)
    return fail_now(grabbed.error());
  static QImage root;
  root = QImage(frame.pixels.data(), static_cast<int>(frame.width), static_cast<int>(frame.height),
                static_cast<qsizetype>(frame.stride()), QImage::Format_RGBA8888)
             .copy();

  static std::vector<std::unique_ptr<WindowPicker>> pickers;
  for (QScreen* screen : QGuiApplication::screens())
    pickers.push_back(std::make_unique<WindowPicker>(screen, root, rects));
  if (pickers.empty()) return fail_now("no screen to pick from");
  status = kExitCancelled;
  for (auto& picker : pickers) {
    QObject::connect(picker.get(), &WindowPicker::picked, &app, [&app, output, &status](QRect window) {
      for (auto& other : pickers) other->hide();
      status = save(root.copy(window), output);
      app.quit();
    });
    QObject::connect(picker.get(), &WindowPicker::cancelled, &app, [&app, &status] {
      status = kExitCancelled;
      app.quit();
    });
    picker->show();
  }
  WindowPicker* under_pointer = pickers.front().get();
  for (auto& picker : pickers) {
    if (picker->geometry().contains(QCursor::pos())) under_pointer = picker.get();
  }
  // The outline shows at once, before the pointer first moves.
  const QPoint pointer = QCursor::pos();
  for (auto& picker : pickers) picker->hover((QPointF(pointer) * picker->devicePixelRatioF()).toPoint());
  under_pointer->activateWindow();
  grab_keyboard_when_mapped(under_pointer);
}

// When this process started, by the system's monotonic clock: ravo-screencapture became this
// program (exec keeps the process), and a delay counts from the tool's start.
std::chrono::steady_clock::time_point process_start() {
  const auto now = std::chrono::steady_clock::now();
  std::ifstream stat("/proc/self/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto after_name = text.rfind(')');
  timespec boot{};
  if (after_name == std::string::npos || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0) return now;
  std::istringstream fields(text.substr(after_name + 2));
  std::string field;
  // The start time is the 22nd field; the text after the name begins with the 3rd.
  for (int i = 3; i < 22 && fields >> field; ++i) {
  }
  unsigned long long ticks = 0;
  if (!(fields >> ticks)) return now;
  const double started = static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double since = static_cast<double>(boot.tv_sec) + static_cast<double>(boot.tv_nsec) / 1e9 - started;
  if (since < 0 || since > 5) return now;  // a clock that does not agree: count from now
  return now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                   std::chrono::duration<double>(since));
}

void run_mode(QApplication& app, const CommandLine& line, int& status) {
  switch (line.mode) {
    case Mode::interactive:
      select_region(app, line.output, status);
      return;
    case Mode::interactive_window:
      pick_window(app, line.output, status);
      return;
    case Mode::main_display: {
      X11ScreenSource source(X11ScreenSource::Reuse::once);
      status = main_display(source, line.output);
      break;
    }
    case Mode::active_window:
      status = active_window(line.output);
      break;
    case Mode::capture_test: {
      X11ScreenSource source(X11ScreenSource::Reuse::once);
      status = capture_test(source);
      break;
    }
  }
  app.quit();
}

int run(int argc, char** argv, const CommandLine& line) {
  const auto started = process_start();
  // Qt aborts when it cannot open the display; find that out first and fail cleanly.
  if (auto reachable = X11ScreenSource(X11ScreenSource::Reuse::once).monitors(); !reachable) {
    return fail(reachable.error());
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("ravo-screencapture"));
  int status = kExitFailed;
  std::unique_ptr<Countdown> countdown;
  if (line.delay_seconds > 0) {
    countdown = std::make_unique<Countdown>(started + std::chrono::seconds(line.delay_seconds),
                                            [&app, &line, &status] { run_mode(app, line, status); });
    countdown->start();
  } else {
    QTimer::singleShot(0, &app, [&app, &line, &status] { run_mode(app, line, status); });
  }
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
  return run(argc, argv, *line);
}
