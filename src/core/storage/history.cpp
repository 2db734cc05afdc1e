#include "storage/history.h"

#include <system_error>

#include "app/paths.h"
#include "dispatch/args.h"
#include "storage/json_file.h"

namespace ravo {
namespace fs = std::filesystem;
namespace {

std::expected<UploadRecord, std::string> read_record(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct UploadRecord"));
  UploadRecord record;
  std::string timestamp;
  const std::pair<const char*, std::string*> fields[] = {{"id", &record.id},
                                                         {"file_path", &record.file_path},
                                                         {"link", &record.link},
                                                         {"timestamp", &timestamp},
                                                         {"file_type", &record.file_type}};
  for (const auto& [key, target] : fields) {
    auto it = value.find(key);
    if (it == value.end()) return std::unexpected(std::string("missing field `") + key + "`");
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    *target = it->get<std::string>();
  }
  // Later fields: absent from older files.
  if (auto it = value.find("destination"); it != value.end()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    record.destination = it->get<std::string>();
  }
  if (auto it = value.find("deletion_link"); it != value.end() && !it->is_null()) {
    if (!it->is_string()) return std::unexpected(invalid_type(*it, "a string"));
    record.deletion_link = it->get<std::string>();
  }
  auto when = parse_rfc3339(timestamp);
  if (!when) return std::unexpected(when.error());
  record.timestamp = *when;
  return record;
}

}  // namespace

Json to_json(const UploadRecord& record) {
  Json out = Json::object();
  out["id"] = record.id;
  out["file_path"] = record.file_path;
  out["link"] = record.link;
  out["timestamp"] = format_rfc3339(record.timestamp);
  out["file_type"] = record.file_type;
  if (!record.destination.empty()) out["destination"] = record.destination;
  if (record.deletion_link) out["deletion_link"] = *record.deletion_link;
  return out;
}

fs::path UploadHistory::history_path() { return paths::program_dir() / "history.json"; }

std::expected<UploadHistory, std::string> UploadHistory::load() {
  const fs::path path = history_path();
  std::error_code error;
  const auto status = fs::status(path, error);
  if (error || !fs::exists(status)) return UploadHistory{};
  auto text = json_file::read_text(path);
  if (!text) return std::unexpected(text.error());
  auto parsed = json_file::parse(*text);
  if (!parsed) return std::unexpected(parsed.error());
  return from_json(*parsed);
}

std::expected<UploadHistory, std::string> UploadHistory::from_json(const Json& value) {
  if (!value.is_object()) return std::unexpected(invalid_type(value, "struct UploadHistory"));
  auto records = value.find("records");
  if (records == value.end()) return std::unexpected(std::string("missing field `records`"));
  if (!records->is_array()) return std::unexpected(invalid_type(*records, "a sequence"));
  UploadHistory history;
  for (const Json& item : *records) {
    auto record = read_record(item);
    if (!record) return std::unexpected(record.error());
    history.records_.push_back(std::move(*record));
  }
  return history;
}

Json UploadHistory::to_json() const {
  Json list = Json::array();
  for (const auto& record : records_) list.push_back(ravo::to_json(record));
  Json out = Json::object();
  out["records"] = std::move(list);
  return out;
}

void UploadHistory::add(UploadRecord record) {
  records_.insert(records_.begin(), std::move(record));
  if (records_.size() > kMaxRecords) records_.resize(kMaxRecords);
}

std::expected<void, std::string> UploadHistory::save() const {
  auto is_history = [](const Json& value) -> std::expected<void, std::string> {
    auto read = from_json(value);
    if (!read) return std::unexpected(read.error());
    return {};
  };
  return json_file::save_record(history_path(), json_file::pretty(to_json()), 0644, is_history);
}

std::unique_lock<std::mutex> UploadHistory::lock() {
  static std::mutex file_mutex;
  return std::unique_lock(file_mutex);
}

}  // namespace ravo
