#include "app/core.h"

#include <filesystem>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "app/tray_capture.h"
#include "commands/registry.h"

namespace ravo {

Core::Core(Shell& shell, std::unique_ptr<ScreenSource> screens, std::size_t worker_threads)
    : screens_(screens ? std::move(screens) : make_system_screen_source()),
      pool_(worker_threads),
      dispatcher_(pool_),
      context_{shell, *screens_, ProgramConfig::from_environment()},
      menu_handler_(shell, context_.program, [&shell](TrayCaptureKind kind) { start_tray_capture(shell, kind); }) {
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
  pool_.wait();
}

}  // namespace ravo
