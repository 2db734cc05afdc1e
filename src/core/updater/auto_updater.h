// The background updater: checks the manifest at start and then every three hours (counted
// from the end of one check), downloads a wanted update and announces it with a system
// notification. It never installs anything. Stopping cancels its wait and any transfer at
// once, so quitting never waits for it.
#pragma once

#include <asio/any_io_executor.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <stop_token>
#include <string>

#include "app/program_config.h"
#include "updater/notification.h"

namespace ravo {
class Core;
}

namespace ravo::updater {

struct UpdaterConfig {
  std::string current_version;
  std::string manifest_url;
  std::string ca_file;
  std::string public_key;  // Base64 of the publisher's Ed25519 key
  std::chrono::milliseconds manifest_timeout{30'000};
  // The archive download fails only when no byte arrives for this long.
  std::chrono::seconds stall_limit{30};

  // The running program's version, the manifest address and the update key of the program
  // configuration.
  static UpdaterConfig from_program(const ProgramConfig& program);
};

inline constexpr std::chrono::milliseconds kCheckPeriod = std::chrono::hours(3);

// One round of the background updater; the error is what the loop logs as a warning.
std::expected<void, std::string> check_and_download_update(const UpdaterConfig& config, const Notify& notify,
                                                           std::stop_token stop = {});

class AutoUpdater {
 public:
  AutoUpdater(asio::any_io_executor executor, UpdaterConfig config, Notify notify,
              std::chrono::milliseconds period = kCheckPeriod);
  ~AutoUpdater();  // stops
  AutoUpdater(const AutoUpdater&) = delete;
  AutoUpdater& operator=(const AutoUpdater&) = delete;

  // The first check is posted at once.
  void start();
  // Returns at once: the wait ends, a transfer under way is aborted, no check follows.
  void stop();

 private:
  struct State;
  static void run_round(const std::shared_ptr<State>& state);
  static void schedule_next(const std::shared_ptr<State>& state);
  std::shared_ptr<State> state_;
};

// Starts the background updater on the core's background pool; it stops when the core shuts
// down.
void spawn_auto_updater(Core& core);

}  // namespace ravo::updater
