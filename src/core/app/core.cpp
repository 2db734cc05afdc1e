#include "app/core.h"

#include <filesystem>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "commands/registry.h"

namespace ravo {

Core::Core(Shell& shell, std::unique_ptr<ScreenSource> screens, std::size_t worker_threads)
    : screens_(screens ? std::move(screens) : make_system_screen_source()),
      pool_(worker_threads),
      dispatcher_(pool_),
      context_{shell, *screens_, ProgramConfig::from_environment()},
      capture_gate_(std::make_shared<ShellGate>(shell)),
      menu_handler_(shell, context_.program,
                    [gate = capture_gate_](TrayCaptureKind kind) { start_tray_capture(gate, kind); }) {
  register_commands(dispatcher_, context_);
}

Core::~Core() { drain(); }

void Core::setup() {
  auto log = logging::get("ravo::app");
  log->info("Ravo application starting...");
  if (auto dir = paths::app_data_dir()) {
    std::error_code ignored;
    std::filesystem::create_directories(*dir, ignored);
    log->info("App data directory: {}", paths::debug_quoted(*dir));
  }
}

void Core::drain() {
  if (drained_.exchange(true)) return;
  capture_gate_->close();
  pool_.wait();
}

}  // namespace ravo
