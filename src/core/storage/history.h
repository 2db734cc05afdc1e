// UploadHistory: the uploads made from this computer, newest first, capped at 100 records,
// kept in history.json beside config.json.
#pragma once

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/json.h"
#include "storage/timestamp.h"

namespace ravo {

struct UploadRecord {
  std::string id;
  std::string file_path;
  std::string link;
  Timestamp timestamp;
  std::string file_type;
  // Where the file went ("ravo", "ftp", …); empty in records written before destinations
  // existed, and then left out of the file.
  std::string destination;
  std::optional<std::string> deletion_link;

  bool operator==(const UploadRecord&) const = default;
};

Json to_json(const UploadRecord& record);

class UploadHistory {
 public:
  static constexpr std::size_t kMaxRecords = 100;

  static std::filesystem::path history_path();
  // A missing file gives an empty history; an unreadable file or one bad record is an error.
  static std::expected<UploadHistory, std::string> load();
  // Held around every load-add-save in this process so concurrent uploads keep every record.
  static std::unique_lock<std::mutex> lock();

  void add(UploadRecord record);
  // Replaces the file whole. A file that is there but cannot be read is left alone and its read
  // error returned; one that is not a valid history is kept as "history.json.corrupt-<UTC time>".
  std::expected<void, std::string> save() const;

  const std::vector<UploadRecord>& records() const { return records_; }
  Json to_json() const;
  static std::expected<UploadHistory, std::string> from_json(const Json& value);

 private:
  std::vector<UploadRecord> records_;
};

}  // namespace ravo
