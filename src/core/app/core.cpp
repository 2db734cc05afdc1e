/*
 * Wires the worker pools, dispatcher, command context and tray menu together at start, and takes
 * them down in a fixed order at exit. Shutdown closes the tray's way to the shell, runs the hooks
 * while commands still work, then signals stop, drops queued commands and waits for what is left.
 * One mutex covers the whole shutdown and hook registration, so a second caller blocks and then
 * gets the stored result.
 */
#include "app/core.h"

#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

#include "app/logger.h"
#include "app/paths.h"
#include "capture/system_capture_tool.h"
#include "commands/registry.h"
#include "recording/recording_session.h"
#include "updater/auto_updater.h"

namespace ravo {

Core::Core(Shell& shell, std::unique_ptr<ScreenSource> screens, std::size_t worker_threads)
    : screens_(screens ? std::move(screens) : make_system_screen_source()),
      pool_(2),
      commands_(worker_threads),
      dispatcher_(commands_, stop_.get_token()),
      context_{shell, *screens_, ProgramConfig::from_environment()},
      capture_gate_(std::make_shared<ShellGate>(shell)),
      menu_handler_(shell, context_.program,
                    [gate = capture_gate_](TrayCaptureKind kind, std::uint32_t delay) {
                      // The lambda shares ownership of the gate instead of referring to the Core,
                      // so shutdown can close the gate that captures report through.
                      start_tray_capture(gate, kind, delay);
                    }) {
  register_commands(dispatcher_, context_);
  on_shutdown([](Clock::time_point deadline) { recording::stop_recording_at_exit(deadline); });
}

Core::~Core() { shutdown(); }

void Core::setup() {
  auto log = logging::get("ravo::app");
  log->info("Ravo application starting...");
  updater::spawn_auto_updater(*this);
  // Neither a missing path nor a failed creation stops the start-up; the error code is
  // deliberately dropped.
  if (auto dir = paths::app_data_dir()) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);
    log->info("App data directory: {}", paths::debug_quoted(*dir));
  }
}

void Core::drain() {
  commands_.wait_idle();
  shutdown();
}

void Core::on_shutdown(ShutdownHook hook) {
  std::lock_guard lock(shutdown_mutex_);
  if (!shut_down_) shutdown_hooks_.push_back(std::move(hook));
}

bool Core::shutdown(Clock::time_point deadline) {
  std::unique_lock lock(shutdown_mutex_);
  // Tests that a result exists, not its value, so a first shutdown that timed out is answered with
  // false and not run again.
  if (shut_down_) return *shut_down_;
  auto log = logging::get("ravo::app");
  capture_gate_->close();
  // Hooks may take their time (up to the deadline); new ones wait for the lock and are refused.
  for (const ShutdownHook& hook : shutdown_hooks_) {
    // A standard exception from one hook is logged, and the remaining hooks still run.
    try {
      hook(deadline);
    } catch (const std::exception& e) {
      log->error("Shutdown step failed: {}", e.what());
    }
  }
  shutdown_hooks_.clear();

  stop_.request_stop();
  capture_tool::end_all_runs();
  if (std::size_t dropped = commands_.close(); dropped > 0) {
    log->info("Shutdown: {} queued command(s) dropped", dropped);
  }
  pool_.stop();
  bool done = commands_.wait_stopped(deadline);
  // asio's join cannot be bounded, so it is watched from a thread of its own.
  auto joined = std::make_shared<std::promise<void>>();
  auto pool_done = joined->get_future();
  // The promise is shared because this detached thread may outlive the call when the deadline
  // passes first.
  std::thread([this, joined] {
    pool_.join();
    joined->set_value();
  }).detach();
  // The wait stands before `&& done` so that the pool gets its time even if the commands have
  // already missed the deadline.
  done = pool_done.wait_until(deadline) == std::future_status::ready && done;
  if (!done) log->warn("Shutdown: work still running at the deadline");
  shut_down_ = done;
  return done;
}

}  // namespace ravo
