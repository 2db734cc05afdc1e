#include "commands/upload_commands.h"

#include <algorithm>

#include "api/file_kinds.h"
#include "api/http_client.h"
#include "api/ravo_client.h"
#include "app/logger.h"
#include "text/uuid.h"
#include "platform/shell.h"
#include "storage/config.h"
#include "storage/history.h"
#include "dispatch/program_events.h"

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

void record_upload(const std::string& file_path, const std::string& link) {
  UploadRecord record{
      .id = new_uuid_v4(),
      .file_path = file_path,
      .link = link,
      .timestamp = now_utc(),
      .file_type = detect_file_type(file_path),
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
  payload["percent"] = total == 0 ? 100 : static_cast<int>(std::min<std::uint64_t>(sent, total) * 100 / total);
  return payload;
}

CommandResult upload_file(Shell& shell, const ProgramConfig& program, const std::string& file_path) {
  auto log = logger();
  log->info("Uploading file: {}", file_path);
  auto config = AppConfig::load();
  if (!config || !config->auth_token) {
    log->warn("Upload failed: not authenticated");
    return upload_result(false, nullptr, "Not authenticated");
  }

  http::ScopedUploadProgress progress([&shell, &file_path](std::uint64_t sent, std::uint64_t total) {
    shell.emit(program_events::upload_progress, progress_payload(file_path, sent, total));
  });
  auto link = RavoClient(program).upload_file(*config->auth_token, file_path);
  if (!link) {
    log->error("Upload failed: {}", link.error().message);
    return upload_result(false, nullptr, link.error().message);
  }
  log->info("Upload successful, link: {}", *link);
  record_upload(file_path, *link);
  return upload_result(true, *link, nullptr);
}

}  // namespace

void register_upload_commands(Dispatcher& dispatcher, CommandContext& context) {
  const ProgramConfig& program = context.program;
  Shell& shell = context.shell;
  dispatcher.add("upload_file", Runs::task, [&program, &shell](const Args& args) -> CommandBody {
    auto file_path = args.required<std::string>("filePath");
    return [&program, &shell, file_path] { return upload_file(shell, program, file_path); };
  });
}

}  // namespace ravo
