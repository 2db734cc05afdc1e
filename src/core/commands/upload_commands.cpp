#include "commands/upload_commands.h"

#include "api/file_kinds.h"
#include "api/ravo_client.h"
#include "app/logger.h"
#include "app/uuid.h"
#include "storage/config.h"
#include "storage/history.h"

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

CommandResult upload_file(const ProgramConfig& program, const std::string& file_path) {
  auto log = logger();
  log->info("Uploading file: {}", file_path);
  auto config = AppConfig::load();
  if (!config || !config->auth_token) {
    log->warn("Upload failed: not authenticated");
    return upload_result(false, nullptr, "Not authenticated");
  }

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
  dispatcher.add("upload_file", Runs::task, [&program](const Args& args) -> CommandBody {
    auto file_path = args.required<std::string>("filePath");
    return [&program, file_path] { return upload_file(program, file_path); };
  });
}

}  // namespace ravo
