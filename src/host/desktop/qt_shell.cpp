#include "qt_shell.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QScreen>
#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>

#include "app/ui_texts.h"
#include "app_window.h"
#include "bridge.h"
#include "dispatch/program_events.h"
#include "native_menu.h"
#include "physical_pixels.h"
#include "pin_window.h"
#include "tray/menu_handler.h"
#include "window_registry.h"

namespace ravo {
namespace {

const std::string kWindowNotFound = "Window not found";

bool on_gui_thread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Queued even on the GUI thread, so a command's reply (also queued) never overtakes the
// effects the command asked for before answering.
template <class F>
void post_to_gui(F&& work) {
  QMetaObject::invokeMethod(qApp, std::forward<F>(work), Qt::QueuedConnection);
}

template <class F>
void run_on_gui(F&& work) {
  if (on_gui_thread()) {
    work();
  } else {
    post_to_gui(std::forward<F>(work));
  }
}

// The caller waits for the answer. Safe from worker threads because the GUI thread never
// waits for them without turning its event loop (see DesktopApp::stop).
template <class F>
std::invoke_result_t<F&> ask_gui(F&& work) {
  if (on_gui_thread()) return work();
  std::invoke_result_t<F&> answer;
  QMetaObject::invokeMethod(
      qApp, [&] { answer = work(); }, Qt::BlockingQueuedConnection);
  return answer;
}

QScreen* screen_of(QWidget* window) {
  QScreen* screen = window->screen();
  return screen != nullptr ? screen : QGuiApplication::primaryScreen();
}

int clamp_to_int(std::uint32_t value) {
  return static_cast<int>(std::min<std::uint32_t>(value, std::numeric_limits<int>::max()));
}

}  // namespace

bool QtShell::has_window(const std::string& label) { return windows_.contains(label); }

void QtShell::set_activation_policy(ActivationPolicy policy) {
  post_to_gui([this, skip = policy == ActivationPolicy::accessory] {
    if (AppWindow* main = windows_.find("main")) main->set_skip_taskbar(skip);
  });
}

void QtShell::emit(const std::string& event, const Json& payload) {
  std::string payload_json = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
  post_to_gui([this, event, payload_json = std::move(payload_json)] {
    for (AppWindow* window : windows_.all()) window->bridge()->send_event(event, payload_json);
  });
}

void QtShell::set_tray_menu(const std::vector<MenuItem>& items) {
  post_to_gui([this, items] {
    if (tray_menu_sink_) tray_menu_sink_(items);
  });
}

std::expected<void, std::string> QtShell::set_clipboard_text(const std::string& text) {
  // X11 serves the clipboard from the GUI thread's event loop for as long as the program owns it.
  post_to_gui(
      [text] { QGuiApplication::clipboard()->setText(QString::fromStdString(text), QClipboard::Clipboard); });
  return {};
}

void QtShell::exit(int code) {
  post_to_gui([code] { QCoreApplication::exit(code); });
}

std::expected<bool, std::string> QtShell::is_window_visible(const std::string& label) {
  return ask_gui([this, label]() -> std::expected<bool, std::string> {
    AppWindow* window = windows_.find(label);
    if (window == nullptr) return std::unexpected(kWindowNotFound);
    return window->isVisible();
  });
}

void QtShell::show_window(const std::string& label) {
  run_on_gui([this, label] {
    if (AppWindow* window = windows_.find(label)) window->show();
  });
}

void QtShell::hide_window(const std::string& label) {
  run_on_gui([this, label] {
    if (AppWindow* window = windows_.find(label)) window->hide();
  });
}

std::vector<std::string> QtShell::hide_shown_windows() {
  return ask_gui([this] {
    std::vector<std::string> hidden;
    for (AppWindow* window : windows_.all()) {
      if (!window->isVisible()) continue;
      window->hide();
      hidden.push_back(window->label());
    }
    // The display server has taken the unmapping in before the capture asks it for pixels.
    if (!hidden.empty()) QGuiApplication::sync();
    return hidden;
  });
}

void QtShell::focus_window(const std::string& label) {
  run_on_gui([this, label] {
    if (AppWindow* window = windows_.find(label)) {
      window->raise();
      window->activateWindow();
    }
  });
}

void QtShell::set_window_position(const std::string& label, std::int32_t x, std::int32_t y) {
  run_on_gui([this, label, x, y] {
    AppWindow* window = windows_.find(label);
    if (window == nullptr) return;
    const QPoint physical(x, y);
    // The target point decides the scale; off every screen (the core does not clamp), the
    // window's own screen does.
    QScreen* screen = pixels::screen_at_physical(physical);
    if (screen == nullptr) screen = screen_of(window);
    window->move(screen != nullptr ? pixels::to_logical(physical, *screen) : physical);
  });
}

std::optional<PixelRect> QtShell::work_area_at(std::int32_t x, std::int32_t y) {
  return ask_gui([x, y]() -> std::optional<PixelRect> {
    QScreen* screen = pixels::screen_at_physical(QPoint(x, y));
    if (screen == nullptr) return std::nullopt;
    const QRect logical = screen->availableGeometry();
    const QPointF corner = pixels::to_physical(QPointF(logical.topLeft()), *screen);
    const qreal ratio = screen->devicePixelRatio();
    return PixelRect{std::llround(corner.x()), std::llround(corner.y()),
                     std::llround(logical.width() * ratio), std::llround(logical.height() * ratio)};
  });
}

void QtShell::set_window_size(const std::string& label, std::uint32_t width, std::uint32_t height) {
  run_on_gui([this, label, width, height] {
    AppWindow* window = windows_.find(label);
    if (window == nullptr) return;
    const QSize physical(clamp_to_int(width), clamp_to_int(height));
    QScreen* screen = screen_of(window);
    const QSize logical = screen != nullptr ? pixels::to_logical(physical, *screen) : physical;
    // A window that is not resizable holds its size as equal limits, which resize() obeys.
    if (window->minimumSize() == window->maximumSize()) {
      window->setFixedSize(logical);
    } else {
      window->resize(logical);
    }
  });
}

std::expected<void, std::string> QtShell::popup_menu(const std::string& label,
                                                     const std::vector<MenuItem>& items) {
  return ask_gui([this, label, &items]() -> std::expected<void, std::string> {
    AppWindow* window = windows_.find(label);
    if (window == nullptr) return std::unexpected(kWindowNotFound);
    QMenu* menu = build_native_menu(
        items,
        [this](const std::string& id) {
          if (menu_handler_ != nullptr) menu_handler_->on_menu(id);
        },
        window);
    popup_once_at_pointer(menu);
    return {};
  });
}

std::expected<void, std::string> QtShell::pin_image(const std::string& path) {
  return ask_gui([this, path]() -> std::expected<void, std::string> {
    QImageReader reader(QString::fromStdString(path));
    QImage image = reader.read();
    if (image.isNull())
      return std::unexpected("Cannot read " + path + ": " + reader.errorString().toStdString());
    const UiLanguage language = saved_ui_language();
    auto text = [language](UiText id) { return QString::fromStdString(ui_text(id, language)); };
    auto* pin = new PinWindow(std::move(image), QString::fromStdString(path),
                              {text(UiText::pin_copy), text(UiText::pin_save),
                               text(UiText::pin_open_in_editor), text(UiText::pin_close)},
                              [this](const QString& file) {
                                // The main window's page opens editors, as for every capture.
                                emit(program_events::open_editor, Json(file.toStdString()));
                              });
    // Where the picture would be: centred on the pointer's screen, the pins after the first
    // stepping aside so that none hides another completely.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (screen == nullptr) screen = QGuiApplication::primaryScreen();
    static int placed = 0;
    const QRect area = screen->availableGeometry();
    const int step = 24 * (placed++ % 10);
    pin->move(area.center() - QPoint(pin->width() / 2, pin->height() / 2) + QPoint(step, step));
    pin->show();
    pin->raise();
    pin->activateWindow();
    return {};
  });
}

}  // namespace ravo
