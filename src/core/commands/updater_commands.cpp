#include "commands/updater_commands.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "app/ui_texts.h"
#include "dispatch/cancellation.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "updater/auto_updater.h"
#include "updater/download.h"
#include "updater/install.h"
#include "updater/manifest.h"
#include "updater/signature.h"
#include "updater/update_files.h"
#include "updater/update_http.h"
#include "updater/update_status.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using updater::UpdateState;
using updater::UpdateStatus;

struct Offer {
  updater::UpdaterConfig config;
  std::optional<updater::UpdateInfo> info;
};

std::expected<Offer, std::string> fetch_offer(const ProgramConfig& program) {
  Offer offer{.config = updater::UpdaterConfig::from_program(program), .info = std::nullopt};
  auto text = updater::fetch_text(offer.config.manifest_url, offer.config.manifest_timeout,
                                  offer.config.ca_file, cancel::current());
  if (!text) return std::unexpected(text.error());
  offer.info = updater::parse_update_xml(*text);
  return offer;
}

CommandResult check_for_updates(const ProgramConfig& program) {
  auto offer = fetch_offer(program);
  if (!offer) return std::unexpected(offer.error());
  auto status = updater::build_status(offer->config.current_version, offer->config.manifest_url, offer->info,
                                      updater::archive_path(), saved_ui_language());
  if (!status) return std::unexpected(status.error());
  return updater::to_json(*status);
}

CommandResult download_latest_update(const ProgramConfig& program) {
  auto offer = fetch_offer(program);
  if (!offer) return std::unexpected(offer.error());
  const fs::path archive = updater::archive_path();
  const UiLanguage language = saved_ui_language();
  auto status = updater::build_status(offer->config.current_version, offer->config.manifest_url, offer->info,
                                      archive, language);
  if (!status) return std::unexpected(status.error());
  if (status->state != UpdateState::available) return updater::to_json(*status);

  auto downloaded = updater::download_update_zip(
      {offer->config.stall_limit, offer->config.ca_file, offer->config.public_key}, *offer->info, archive,
      cancel::current());
  // An archive the publisher did not sign is no failure of the command: the status says why
  // nothing was downloaded, and the offer stays as it was.
  if (!downloaded) {
    if (auto refused = updater::signature_failure_of(downloaded.error())) {
      status->message = updater::signature_message(*refused, language);
      return updater::to_json(*status);
    }
  }
  if (!downloaded) return std::unexpected(downloaded.error());
  status->state = UpdateState::downloaded;
  status->downloaded_path = paths::to_text(archive);
  status->message =
      ui_text(*downloaded == updater::DownloadOutcome::downloaded ? UiText::update_just_downloaded
                                                                  : UiText::update_already_downloaded,
              language);
  return updater::to_json(*status);
}

CommandResult install_downloaded_update(const ProgramConfig& program, Shell& shell) {
  const UiLanguage language = saved_ui_language();
  const fs::path archive = updater::archive_path();
  struct stat metadata {};
  if (::stat(archive.c_str(), &metadata) != 0)
    return std::unexpected(ui_text(UiText::install_no_archive, language));

  // One open file from here on: the bytes checked are the bytes unpacked, whatever is put at
  // the path meanwhile.
  UniqueFd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file) {
    logging::get("ravo::updater")->warn("Update archive not opened: {}", std::strerror(errno));
    return std::unexpected(ui_text(UiText::install_open_archive_failed, language));
  }
  // Checked again here: the archive lay on disk since it was downloaded.
  const auto refuse = [&archive, language](const updater::SignatureError& error) -> CommandResult {
    logging::get("ravo::updater")->warn("Update archive refused before installing: {}", error.detail);
    updater::remove_archive(archive);
    return std::unexpected(updater::signature_message(error.failure, language));
  };
  const auto kept = updater::read_kept_statement(archive);
  if (!kept)
    return refuse({updater::SignatureFailure::unsigned_archive, "no signed statement is kept beside it"});
  auto statement = updater::verify_statement(kept->statement, kept->signature, program.update_public_key,
                                             std::nullopt, updater::platform_word());
  if (!statement) return refuse(statement.error());
  auto digest = updater::fd_sha256_hex(file.get());
  if (!digest) return std::unexpected(digest.error() + ": " + paths::to_text(archive));
  if (auto same = updater::check_archive_digest(*statement, *digest); !same) return refuse(same.error());

  const fs::path payload = updater::payload_dir();
  std::error_code error;
  fs::remove_all(payload, error);
  if (error) return std::unexpected(error.message() + ": " + paths::to_text(payload));

  if (auto extracted = updater::unpack_update(file.get(), payload, language); !extracted) {
    return std::unexpected(extracted.error());
  }
  auto target = updater::find_install_target(payload);
  if (!target) return std::unexpected(ui_text(UiText::install_nothing_to_run, language));
  if (auto launched = updater::launch_installer(*target, language); !launched) {
    return std::unexpected(launched.error());
  }
  shell.exit(0);
  return nullptr;
}

}  // namespace

void register_updater_commands(Dispatcher& dispatcher, CommandContext& context) {
  const ProgramConfig& program = context.program;
  Shell& shell = context.shell;
  dispatcher.add("check_for_updates", Runs::task, [&program](const Args&) -> CommandBody {
    return [&program] { return check_for_updates(program); };
  });
  dispatcher.add("download_latest_update", Runs::task, [&program](const Args&) -> CommandBody {
    return [&program] { return download_latest_update(program); };
  });
  dispatcher.add("install_downloaded_update", Runs::task, [&program, &shell](const Args&) -> CommandBody {
    return [&program, &shell] { return install_downloaded_update(program, shell); };
  });
}

}  // namespace ravo
