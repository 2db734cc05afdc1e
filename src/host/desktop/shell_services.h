// The shell's own services offered to the pages (logging, windows, shortcuts, files, dialogs,
// clipboard, drag-out, opener, notifications, exit), called by name with a JSON object like
// the core's commands but answered by the host. One table maps each name to its handler, so
// a new service is one more entry.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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

// The file services' work off the GUI thread (writes, copies of recordings): counted, so that
// quitting waits for it within the quit bound, and stoppable, so that what cannot finish in
// time gives up and leaves the user's file as it was.
class FileWork {
 public:
  using Clock = std::chrono::steady_clock;
  // False, with nothing started, once quitting has begun.
  bool begin();
  void end();
  // Work checks this between blocks and gives up once it is set.
  bool stopping() const { return stop_.load(); }
  // Takes no new work; lets the running work finish until `finish_by`, then tells it to stop
  // and waits until `deadline`. True when none is left.
  bool finish(Clock::time_point finish_by, Clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
  std::size_t running_ = 0;
  bool closed_ = false;
  std::atomic<bool> stop_{false};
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
  // Shared with the work itself, which may outlive these services when a quit cannot wait.
  std::shared_ptr<FileWork> file_work() { return file_work_; }
  // Part of quitting, bounded by `deadline` (a core shutdown hook): the file work still
  // running gets half the time left to finish, then is stopped.
  void finish_file_work(FileWork::Clock::time_point deadline);
  // Null before attach.
  GlobalShortcuts* shortcuts() { return shortcuts_.get(); }
  // Fails before attach: no window can be built yet.
  std::expected<PageSetup, std::string> page_setup() const;

 private:
  WindowRegistry& windows_;
  FileAccess files_;
  std::shared_ptr<FileWork> file_work_ = std::make_shared<FileWork>();
  std::optional<PageSetup> setup_;
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

// The window a call names with its optional "label", else the caller's own window; fails with
// "window `<label>` not found".
std::expected<AppWindow*, std::string> target_window(ShellServices& services, const ServiceCall& call,
                                                     const Args& args);

}  // namespace ravo
