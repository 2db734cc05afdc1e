// The desktop application once Qt is up: the web profile serving the UI, the windows, the
// core and the shell services, built and torn down in the order WebEngine needs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/core.h"
#include "cli/requests.h"
#include "qt_shell.h"
#include "shell_services.h"
#include "window_registry.h"

class QWebEngineProfile;

namespace ravo {

class DesktopApp {
 public:
  explicit DesktopApp(std::filesystem::path ui_dir);
  ~DesktopApp();
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  // Creates the hidden main window and runs the setup hook. A failure is fatal.
  std::expected<void, std::string> start();
  // After the event loop: the core's bounded shutdown (transfers aborted, capture tool ended,
  // queued commands dropped), then every window is closed before the web profile goes. False
  // when some work was still running at the deadline: the caller then ends the process
  // without destructors, which would wait for that work.
  bool stop();

  // Another start's request (or this program's own command line): run once the main page
  // listens, answered on `answer`.
  void handle_request(const cli::Invocation& request, std::shared_ptr<cli::Answer> answer);
  // Takes requests of later starts from `socket`; false when it cannot listen.
  bool listen_for_other_starts(const std::filesystem::path& socket);

 private:
  // The tray icon with its menu and handlers; the setup hook's last step. Its failure ends
  // start-up like any other failure of the hook.
  std::expected<void, std::string> build_tray();
  // The tray items with the key beside each only where that key works on this desktop.
  std::vector<MenuItem> with_working_keys(std::vector<MenuItem> items);
  // The tray's items as the core last gave them, before with_working_keys.
  std::vector<MenuItem> tray_items_;

  std::filesystem::path ui_dir_;
  std::optional<bool> stopped_;
  std::unique_ptr<QWebEngineProfile> profile_;
  WindowRegistry windows_;
  QtShell shell_{windows_};
  ShellServices services_{windows_};
  Core core_{shell_};
  // After the core: its menu and click handlers call into it.
  std::unique_ptr<class TrayIcon> tray_;
  std::unique_ptr<class RequestGate> requests_;
  std::unique_ptr<class InstanceServer> instance_;
};

}  // namespace ravo
