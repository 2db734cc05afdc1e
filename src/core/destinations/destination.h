// Destination: where an uploaded capture goes (the cloud service, an FTP or SFTP server, …).
// Every destination uploads one local file, reports the bytes sent as they go, stops when the
// thread's cancel token asks (dispatch/cancellation.h), and answers the file's public link or
// the error's text as the pages show it.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "api/http_client.h"

namespace ravo {

struct UploadedFile {
  std::string link;
  // Where the destination offers one: the address that deletes the file again.
  std::optional<std::string> deletion_link;

  bool operator==(const UploadedFile&) const = default;
};

class Destination {
 public:
  virtual ~Destination() = default;

  // The settings' name of this destination ("ravo", "ftp", "sftp", …); history records it.
  virtual std::string name() const = 0;

  // `progress` hears (sent, total) while the file's bytes go out; it may be empty.
  virtual std::expected<UploadedFile, std::string> upload(const std::filesystem::path& file,
                                                          const http::UploadProgress& progress) const = 0;
};

}  // namespace ravo
