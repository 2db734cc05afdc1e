/*
 * Runs update checks as a chain of rounds on an executor: a round fetches the manifest, downloads
 * a wanted update, notifies the user and then arms a timer for the next round. The queued handlers
 * share ownership of the state, so a round under way may outlive its AutoUpdater. The stop source
 * in that state breaks the chain, while a failed check is logged and the chain goes on.
 */
#include "updater/auto_updater.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <mutex>

#include "app/core.h"
#include "app/logger.h"
#include "app/product.h"
#include "app/ui_texts.h"
#include "updater/download.h"
#include "updater/manifest.h"
#include "updater/update_files.h"
#include "updater/update_http.h"
#include "updater/update_status.h"

namespace ravo::updater {
namespace {

auto logger() { return logging::get("ravo::updater"); }

// In the language saved at the moment the update is ready, not the one of the program's start.
std::string notification_text(const UpdateInfo& info) {
  return ui_text(info.critical ? UiText::update_ready_critical : UiText::update_ready, saved_ui_language(),
                 info.version);
}

}  // namespace

UpdaterConfig UpdaterConfig::from_program(const ProgramConfig& program) {
  // The two time limits are not set here and keep their defaults of 30 seconds.
  return UpdaterConfig{
      .current_version = product::kVersion,
      .manifest_url = updater::manifest_url(program.update_base),
      .ca_file = program.ca_file,
      .public_key = program.update_public_key,
  };
}

// An empty result covers more than a fresh download: it also means an unparsed manifest, an
// unwanted version or an archive already in place. Only a fresh download notifies, so later rounds
// stay quiet about an archive that is still there.
std::expected<void, std::string> check_and_download_update(const UpdaterConfig& config, const Notify& notify,
                                                           std::stop_token stop) {
  auto log = logger();
  log->info("Checking updates from {} (current {})", config.manifest_url, config.current_version);
  auto text = fetch_text(config.manifest_url, config.manifest_timeout, config.ca_file, stop);
  if (!text) return std::unexpected(text.error());
  auto info = parse_update_xml(*text);
  if (!info || !is_wanted(config.current_version, *info)) return {};

  const auto archive = archive_path();
  // Asked before download_update_zip, which would first wait for the process's download slot.
  auto present = is_update_downloaded(*info, archive);
  if (!present) return std::unexpected(present.error());
  if (*present) {
    log->info("Update {} already downloaded", info->version);
    return {};
  }
  auto downloaded =
      download_update_zip({config.stall_limit, config.ca_file, config.public_key}, *info, archive, stop);
  if (!downloaded) return std::unexpected(downloaded.error());
  // Another download may have placed the archive while this one waited for the slot; this round
  // then announces nothing.
  if (*downloaded == DownloadOutcome::already_present) {
    log->info("Update {} already downloaded", info->version);
    return {};
  }

  const std::string body = notification_text(*info);
  log->info("Update {} downloaded{}; notifying the user", info->version, info->critical ? " (critical)" : "");
  if (notify) {
    // A notification that fails is only logged, since the archive is already in place and the
    // round has done its work.
    if (auto shown = notify(product::kName, body); !shown) {
      log->info("Update notification not shown: {}", shown.error());
    }
  }
  return {};
}

struct AutoUpdater::State {
  State(asio::any_io_executor executor, UpdaterConfig config, Notify notify, std::chrono::milliseconds period)
      : executor(executor),
        timer(executor),
        config(std::move(config)),
        notify(std::move(notify)),
        period(period) {}

  asio::any_io_executor executor;
  std::mutex mutex;  // guards the timer, which asio does not make thread-safe
  asio::steady_timer timer;
  // Needs no lock: a stop source may be used from several threads at once.
  std::stop_source stop;
  const UpdaterConfig config;
  const Notify notify;
  const std::chrono::milliseconds period;
};

// The stop check and the arming happen under the mutex that stop() takes to cancel. If the stop
// request comes before the check, nothing is armed; if it comes after, cancel() waits for the lock
// and finds the armed wait. Without the shared lock a wait could be armed just after the cancel
// and hold the state for a whole period.
void AutoUpdater::schedule_next(const std::shared_ptr<State>& state) {
  std::lock_guard lock(state->mutex);
  if (state->stop.stop_requested()) return;
  // With the default three hours, a round that takes 10 minutes is followed by one 3 hours 10
  // minutes after its own start.
  state->timer.expires_after(state->period);
  // A cancelled wait arrives with an error, so no round follows and the handler's share of the
  // state is released.
  state->timer.async_wait([state](const std::error_code& error) {
    if (!error) run_round(state);
  });
}

void AutoUpdater::run_round(const std::shared_ptr<State>& state) {
  const std::stop_token stop = state->stop.get_token();
  // Cancelling cannot recall a handler already queued as successful; this check ends such a late
  // round.
  if (stop.stop_requested()) return;
  auto checked = check_and_download_update(state->config, state->notify, stop);
  // A check cut short by stop() returns an error too; leaving here keeps it out of the warnings.
  if (stop.stop_requested()) return;
  if (!checked) logger()->warn("Update check failed: {}", checked.error());
  schedule_next(state);
}

AutoUpdater::AutoUpdater(asio::any_io_executor executor, UpdaterConfig config, Notify notify,
                         std::chrono::milliseconds period)
    : state_(std::make_shared<State>(executor, std::move(config), std::move(notify), period)) {}

AutoUpdater::~AutoUpdater() { stop(); }

void AutoUpdater::start() {
  asio::post(state_->executor, [state = state_] { run_round(state); });
}

void AutoUpdater::stop() {
  // Requested before the cancel, so that a round finishing in between sees it and arms no new
  // wait.
  state_->stop.request_stop();
  std::lock_guard lock(state_->mutex);
  state_->timer.cancel();
}

void spawn_auto_updater(Core& core) {
  auto updater = std::make_shared<AutoUpdater>(core.pool().get_executor(),
                                               UpdaterConfig::from_program(core.context().program),
                                               show_system_notification);
  // The shutdown hook holds the updater. Without that share the destructor would stop it as soon
  // as this function returned.
  core.on_shutdown([updater](Core::Clock::time_point) { updater->stop(); });
  updater->start();
}

}  // namespace ravo::updater
