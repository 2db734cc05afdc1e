#include "commands/upload_commands.h"

#include <algorithm>

#include "api/file_kinds.h"
#include "api/http_client.h"
#include "app/logger.h"
#include "app/ui_texts.h"
#include "destinations/destination_choice.h"
#include "destinations/local_copy.h"
#include "destinations/ssh_host_keys.h"
#include "dispatch/program_events.h"
#include "platform/shell.h"
#include "storage/config.h"
#include "storage/history.h"
#include "text/uuid.h"

namespace ravo {
namespace {

auto logger() { return logging::get("ravo::commands::upload"); }

Json upload_result(bool success, const Json& link, const Json& error) {
  Json out = Json::object();
  out["success"] = success;
  out["link"] = link;
  out["error"] = error;
  return out;
}

void record_upload(const std::string& file_path, const UploadedFile& uploaded,
                   const std::string& destination) {
  UploadRecord record{
      .id = new_uuid_v4(),
      .file_path = file_path,
      .link = uploaded.link,
      .timestamp = now_utc(),
      .file_type = detect_file_type(file_path),
      .destination = destination,
      .deletion_link = uploaded.deletion_link,
  };
  auto lock = UploadHistory::lock();
  // A corrupt history is replaced rather than blocking the record of a finished upload.
  UploadHistory history = UploadHistory::load().value_or(UploadHistory{});
  history.add(std::move(record));
  if (auto saved = history.save(); !saved) {
    logger()->warn("Failed to save upload history: {}", saved.error());
  }
}

// "upload-progress" while the file's bytes go out: at most about ten a second, and always the
// last one (100 percent) once every byte has been sent.
Json progress_payload(const std::string& file_path, std::uint64_t sent, std::uint64_t total) {
  Json payload = Json::object();
  payload["filePath"] = file_path;
  payload["sent"] = sent;
  payload["total"] = total;
  payload["percent"] =
      total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(sent, total) * 100 / total);
  return payload;
}

bool ui_switch(const AppSettings& settings, const char* key) {
  auto it = settings.ui_keys.find(key);
  return it != settings.ui_keys.end() && it->is_boolean() && it->get<bool>();
}

// `destination`, when given, names the destination for this upload only.
CommandResult upload_file(Shell& shell, const ProgramConfig& program, const std::string& file_path,
                          const std::optional<std::string>& destination_name) {
  auto log = logger();
  log->info("Uploading file: {}", file_path);
  auto loaded = AppConfig::load();
  // An unreadable configuration holds neither a token nor a choice: the defaults (the cloud
  // service, signed out) answer for it.
  if (!loaded) log->warn("Could not read the configuration: {}", loaded.error());
  const AppConfig config = loaded.value_or(AppConfig{});
  auto destination = destination_for(config, program, destination_name);
  if (!destination) {
    log->warn("Upload failed: {}", destination.error());
    return upload_result(false, nullptr, destination.error());
  }

  auto uploaded =
      (*destination)->upload(file_path, [&shell, &file_path](std::uint64_t sent, std::uint64_t total) {
        shell.emit(program_events::upload_progress, progress_payload(file_path, sent, total));
      });
  if (!uploaded) {
    log->error("Upload failed: {}", uploaded.error());
    return upload_result(false, nullptr, uploaded.error());
  }
  log->info("Upload successful, link: {}", uploaded->link);
  record_upload(file_path, *uploaded, (*destination)->name());
  if (ui_switch(config.settings, "save_locally")) {
    // The upload stands whatever becomes of the copy.
    auto copy = keep_local_copy(file_path);
    if (!copy) {
      log->warn("Could not keep a local copy: {}", copy.error());
    } else if (!copy->empty()) {
      log->info("Local copy kept: {}", copy->string());
    }
  }
  return upload_result(true, uploaded->link, nullptr);
}

std::expected<std::uint16_t, std::string> valid_port(std::uint32_t port) {
  if (port == 0 || port > 65535) return std::unexpected("Invalid port: " + std::to_string(port));
  return static_cast<std::uint16_t>(port);
}

CommandResult host_key_state(const std::string& host, std::uint32_t port_number) {
  auto port = valid_port(port_number);
  if (!port) return std::unexpected(port.error());
  auto key = ssh::probe(host, *port);
  if (!key) return std::unexpected(key.error());
  Json out = Json::object();
  out["state"] = ssh::state_name(key->state);
  out["fingerprint"] = "SHA256:" + key->fingerprint;
  return out;
}

}  // namespace

void register_upload_commands(Dispatcher& dispatcher, CommandContext& context) {
  const ProgramConfig& program = context.program;
  Shell& shell = context.shell;
  dispatcher.add("upload_file", Runs::task, [&program, &shell](const Args& args) -> CommandBody {
    auto file_path = args.required<std::string>("filePath");
    auto destination = args.optional<std::string>("destination");
    return [&program, &shell, file_path, destination] {
      return upload_file(shell, program, file_path, destination);
    };
  });
  // The SFTP form asks what key the server shows before it offers to trust it.
  dispatcher.add("sftp_host_key", Runs::task, [](const Args& args) -> CommandBody {
    auto host = args.required<std::string>("host");
    const std::uint32_t port = args.optional<std::uint32_t>("port").value_or(22);
    return [host, port]() -> CommandResult { return host_key_state(host, port); };
  });
  dispatcher.add("trust_sftp_host_key", Runs::task, [](const Args& args) -> CommandBody {
    auto host = args.required<std::string>("host");
    const std::uint32_t port_number = args.optional<std::uint32_t>("port").value_or(22);
    auto fingerprint = args.required<std::string>("fingerprint");
    return [host, port_number, fingerprint]() -> CommandResult {
      auto port = valid_port(port_number);
      if (!port) return std::unexpected(port.error());
      auto trusted = ssh::trust(host, *port, fingerprint, saved_ui_language());
      if (!trusted) return std::unexpected(trusted.error());
      return Json(nullptr);
    };
  });
}

}  // namespace ravo
