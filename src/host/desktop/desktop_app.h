// The desktop application once Qt is up: the web profile serving the UI, the windows, the
// core and the shell services, built and torn down in the order WebEngine needs.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "app/core.h"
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
  // After the event loop: waits for the commands still running (their replies are still
  // delivered), then closes every window before the web profile goes.
  void stop();

 private:
  // The tray icon with its menu and handlers; the setup hook's last step. Its failure ends
  // start-up like any other failure of the hook.
  std::expected<void, std::string> build_tray();

  std::filesystem::path ui_dir_;
  bool stopped_ = false;
  std::unique_ptr<QWebEngineProfile> profile_;
  WindowRegistry windows_;
  QtShell shell_{windows_};
  ShellServices services_{windows_};
  Core core_{shell_};
  // After the core: its menu and click handlers call into it.
  std::unique_ptr<class TrayIcon> tray_;
};

}  // namespace ravo
