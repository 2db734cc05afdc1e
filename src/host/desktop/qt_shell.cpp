#include "qt_shell.h"

#include <QCoreApplication>

#include "app_window.h"
#include "bridge.h"
#include "window_registry.h"

namespace ravo {
namespace {

// Queued even on the GUI thread, so a command's reply (also queued) never overtakes the
// effects the command asked for before answering.
template <class F>
void post_to_gui(F&& work) {
  QMetaObject::invokeMethod(qApp, std::forward<F>(work), Qt::QueuedConnection);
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

void QtShell::exit(int code) {
  post_to_gui([code] { QCoreApplication::exit(code); });
}

}  // namespace ravo
