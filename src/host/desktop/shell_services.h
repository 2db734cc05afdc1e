// The shell's own services offered to the pages (logging, windows, shortcuts, files, dialogs,
// clipboard, drag-out, opener, notifications, exit), called by name with a JSON object like
// the core's commands but answered by the host. One table maps each name to its handler, so
// a new service is one more entry.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app_window.h"
#include "dispatch/dispatcher.h"
#include "file_access.h"

namespace ravo {

class GlobalShortcuts;
class WindowRegistry;

// Who is calling: the label of the window whose page made the call.
struct ServiceCall {
  std::string window_label;
};

class ShellServices {
 public:
  explicit ShellServices(WindowRegistry& windows);
  ~ShellServices();
  ShellServices(const ShellServices&) = delete;
  ShellServices& operator=(const ShellServices&) = delete;

  // Once Qt and the web profile are up: what new windows are built from; also installs the
  // ravofile:// handler on the profile and starts listening for global shortcuts.
  void attach(const PageSetup& setup);

  // Runs on the GUI thread; answers on `reply` exactly once (an unknown name answers
  // "Unknown service: <name>"). Handlers may answer later, for example after a dialog.
  void call(const ServiceCall& call, const std::string& name, const Json& args, Reply reply);

  WindowRegistry& windows() { return windows_; }
  FileAccess& files() { return files_; }
  // Null before attach.
  GlobalShortcuts* shortcuts() { return shortcuts_.get(); }
  // Fails before attach: no window can be built yet.
  std::expected<PageSetup, std::string> page_setup() const;

 private:
  WindowRegistry& windows_;
  FileAccess files_;
  std::optional<PageSetup> setup_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

// The window a call names with its optional "label", else the caller's own window; fails with
// "window `<label>` not found".
std::expected<AppWindow*, std::string> target_window(ShellServices& services, const ServiceCall& call,
                                                     const Args& args);

}  // namespace ravo
