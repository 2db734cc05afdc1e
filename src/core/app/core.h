// The core as a host sees it: the worker pool, the command table, and the start-up steps
// that belong to the core. Each host builds one Core around its Shell.
#pragma once

#include <asio/thread_pool.hpp>

#include <atomic>

#include "app/menu_handler.h"
#include "app/tray_capture.h"
#include "commands/context.h"
#include "dispatch/dispatcher.h"
#include "platform/screen_source.h"
#include "platform/shell.h"

namespace ravo {

class Core {
 public:
  // Without a screen source the system's own is used.
  explicit Core(Shell& shell, std::unique_ptr<ScreenSource> screens = nullptr, std::size_t worker_threads = 4);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The setup hook's core steps: the start line and the application data directory.
  void setup();
  // Shutdown: waits for running and queued commands (their answers are still delivered) and
  // stops the pool; no command can be dispatched afterwards, and tray captures that end later
  // no longer reach the shell.
  void drain();

  Dispatcher& dispatcher() { return dispatcher_; }
  asio::thread_pool& pool() { return pool_; }
  CommandContext& context() { return context_; }
  // Receives every menu choice and tray click from the host's GUI thread.
  MenuHandler& menu_handler() { return menu_handler_; }

 private:
  std::unique_ptr<ScreenSource> screens_;
  asio::thread_pool pool_;
  Dispatcher dispatcher_;
  CommandContext context_;
  std::shared_ptr<ShellGate> capture_gate_;
  MenuHandler menu_handler_;
  std::atomic<bool> drained_{false};
};

}  // namespace ravo
