#include "desktop_app.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <thread>

#include "app/logger.h"
#include "app/paths.h"
#include "app/product.h"
#include "app_window.h"
#include "bridge_script.h"
#include "global_shortcuts.h"
#include "instance_server.h"
#include "request_gate.h"
#include "tray/menus.h"
#include "tray_icon.h"
#include "ui_scheme_handler.h"

namespace ravo {
namespace {

WindowOptions main_window_options() {
  WindowOptions options;
  options.label = "main";
  options.path = "/";
  options.title = product::kName;
  options.width = 660;
  options.height = 270;
  options.resizable = false;
  options.decorations = false;
  options.always_on_top = true;
  options.skip_taskbar = true;
  options.visible = false;
  return options;
}

}  // namespace

// Off the record: the pages keep nothing on disk; their state lives in the core's files.
DesktopApp::DesktopApp(std::filesystem::path ui_dir)
    : ui_dir_(std::move(ui_dir)),
      profile_(std::make_unique<QWebEngineProfile>()),
      requests_(std::make_unique<RequestGate>(windows_)) {}

DesktopApp::~DesktopApp() { stop(); }

std::expected<void, std::string> DesktopApp::start() {
  auto log = logging::get("ravo::app");
  std::error_code error;
  if (!std::filesystem::is_regular_file(ui_dir_ / "index.html", error)) {
    log->error("Web UI not found: {}", paths::debug_quoted(ui_dir_ / "index.html"));
  }
  profile_->installUrlSchemeHandler(kUiScheme, new UiSchemeHandler(ui_dir_, profile_.get()));
  auto script = make_bridge_script();
  if (!script) return std::unexpected(std::string("the WebChannel client script is missing from Qt"));
  profile_->scripts()->insert(*script);

  PageSetup setup{profile_.get(), &core_.dispatcher(), &services_, &windows_};
  services_.attach(setup);
  if (auto main = AppWindow::open(main_window_options(), setup); !main) return std::unexpected(main.error());

  core_.setup();
  // Copies and writes of the file services are part of the quit bound.
  core_.on_shutdown([this](Core::Clock::time_point deadline) { services_.finish_file_work(deadline); });
  return build_tray();
}

std::vector<MenuItem> DesktopApp::with_working_keys(std::vector<MenuItem> items) {
  GlobalShortcuts* shortcuts = services_.shortcuts();
  if (shortcuts == nullptr) return items;
  const std::string road = shortcuts->road();
  if (road == "none") {
    // The desktop gives programs no global shortcuts: a key beside an item would be a promise
    // nothing keeps.
    for (MenuItem& item : items) item.accelerator.clear();
  } else if (road == "portal") {
    // The desktop chose the keys: each item shows the one it bound, or none.
    const auto keys = shortcuts->portal_keys();
    for (MenuItem& item : items) {
      std::string bound;
      for (const auto& [accelerator, trigger] : keys) {
        if (!item.accelerator.empty() && accelerator_label(accelerator) == item.accelerator) bound = trigger;
      }
      item.accelerator = bound;
    }
  }
  return items;
}

std::expected<void, std::string> DesktopApp::build_tray() {
  // One handler serves every menu: the tray's and those the pages pop up.
  shell_.set_menu_handler(core_.menu_handler());
  tray_items_ = tray_menu_items();
  auto tray = TrayIcon::create(with_working_keys(tray_items_), core_.menu_handler());
  if (!tray) return std::unexpected(tray.error());
  tray_ = std::move(*tray);
  shell_.set_tray_menu_sink([this](const std::vector<MenuItem>& items) {
    tray_items_ = items;
    if (tray_) tray_->set_items(with_working_keys(items));
  });
  if (GlobalShortcuts* shortcuts = services_.shortcuts()) {
    shortcuts->on_portal_keys([this] {
      if (tray_) tray_->set_items(with_working_keys(tray_items_));
    });
  }
  if (!tray_->host_found()) {
    // Without a tray nothing on the screen would lead to the program.
    logging::get("ravo::app")->info("No tray host: showing the main window instead");
    shell_.show_window("main");
  }
  return {};
}

void DesktopApp::handle_request(const cli::Invocation& request, std::shared_ptr<cli::Answer> answer) {
  // Showing the main window needs no page.
  if (request.action == cli::Action::run) {
    cli::run_request(core_.dispatcher(), shell_, request, std::move(answer));
    return;
  }
  requests_->when_ready([this, request, answer = std::move(answer)] {
    if (stopped_) {
      answer->err("the program is quitting");
      answer->finish(cli::kExitFailure);
      return;
    }
    cli::run_request(core_.dispatcher(), shell_, request, answer);
  });
}

bool DesktopApp::listen_for_other_starts(const std::filesystem::path& socket) {
  instance_ = std::make_unique<InstanceServer>(
      [this](const std::vector<std::string>& args, std::shared_ptr<cli::Answer> answer) {
        auto request = cli::parse(args);
        if (!request) {
          answer->err("ravo: " + request.error());
          answer->err(cli::usage_line());
          answer->finish(cli::kExitUsage);
          return;
        }
        handle_request(*request, std::move(answer));
      });
  return instance_->listen(socket);
}

bool DesktopApp::stop() {
  if (stopped_) return *stopped_;
  // Later starts find no one listening and start a program of their own.
  instance_.reset();
  // No new choices or clicks while the last commands end.
  tray_.reset();
  // Shell calls of the last commands are posted to the GUI thread, so the event loop keeps
  // turning while the core shuts down instead of blocking on it.
  QEventLoop loop;
  bool done = false;
  std::thread stopper([this, &loop, &done] {
    done = core_.shutdown();
    QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
  });
  loop.exec();
  stopper.join();
  stopped_ = done;
  if (!done) return false;

  // Pages must be gone before their profile.
  for (AppWindow* window : windows_.all()) delete window;
  profile_.reset();
  return true;
}

}  // namespace ravo
