// The core as a host sees it: the worker pool, the command table, and the start-up steps
// that belong to the core. Each host builds one Core around its Shell.
#pragma once

#include <asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "tray/menu_handler.h"
#include "tray/tray_capture.h"
#include "commands/context.h"
#include "dispatch/dispatcher.h"
#include "platform/screen_source.h"
#include "platform/shell.h"

namespace ravo {

class Core {
 public:
  // Without a screen source the system's own is used. `worker_threads` command threads are
  // kept; more start while every one is busy.
  explicit Core(Shell& shell, std::unique_ptr<ScreenSource> screens = nullptr, std::size_t worker_threads = 4);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  using Clock = std::chrono::steady_clock;
  // How long quitting may take in all: the hooks, the commands' last steps, the pool.
  static constexpr std::chrono::milliseconds kShutdownLimit{1500};
  // Run first when the program quits, on the quitting thread, one after the other in the order
  // added; each must return by `deadline` (the end of the whole shutdown, at most
  // kShutdownLimit away), so a hook with work of its own to finish (a recording's graceful
  // stop) bounds its wait by it. Commands still run while the hooks do.
  using ShutdownHook = std::function<void(Clock::time_point deadline)>;

  // The setup hook's core steps: the start line and the application data directory.
  void setup();
  // The end of the headless host's input: waits, without limit, for running and queued
  // commands (their answers are still delivered), then shuts down.
  void drain();
  // Quitting, bounded by `deadline`: runs the shutdown hooks, then stops whatever still runs —
  // transfers are aborted, capture tool runs are ended (also the tray's), queued commands are
  // dropped unanswered — and waits for the running bodies and the pool until the deadline. No
  // command can be dispatched afterwards, and tray captures that end later no longer reach the
  // shell. False when something is still running at the deadline: the host then ends the
  // process without running destructors, which would wait for it. Later calls answer the first
  // call's result.
  bool shutdown(Clock::time_point deadline);
  bool shutdown() { return shutdown(Clock::now() + kShutdownLimit); }
  // Joins the shutdown; see ShutdownHook. Hooks added once shutdown has begun are not run.
  void on_shutdown(ShutdownHook hook);
  // Stops once the program quits (after the hooks): background work may watch it.
  std::stop_token stopping() const { return stop_.get_token(); }

  Dispatcher& dispatcher() { return dispatcher_; }
  // For background work and timers (not commands, which have their own threads); stopped at
  // shutdown, so work posted here must watch stopping() or be cancelled by a hook.
  asio::thread_pool& pool() { return pool_; }
  WorkerPool& command_pool() { return commands_; }
  CommandContext& context() { return context_; }
  // Receives every menu choice and tray click from the host's GUI thread.
  MenuHandler& menu_handler() { return menu_handler_; }

 private:
  std::unique_ptr<ScreenSource> screens_;
  std::stop_source stop_;
  asio::thread_pool pool_;
  WorkerPool commands_;
  Dispatcher dispatcher_;
  CommandContext context_;
  std::shared_ptr<ShellGate> capture_gate_;
  MenuHandler menu_handler_;
  std::mutex shutdown_mutex_;
  std::vector<ShutdownHook> shutdown_hooks_;
  std::optional<bool> shut_down_;  // the first shutdown's result
};

}  // namespace ravo
