// One GET request whose body streams straight into a file, with the SHA-256 of what was
// written computed on the way. Large downloads (an FFmpeg build is about 90 MB) never sit in
// memory. Failures are kept apart so that the caller can word each of them.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <stop_token>
#include <string>

namespace ravo::recording {

enum class DownloadFailure {
  transfer,     // no connection, TLS refused, an HTTP status other than 2xx, a stalled transfer
  create_file,  // the target file cannot be created
  write_file,   // writing to the target file failed
};

struct DownloadOptions {
  std::string ca_file;  // extra CA bundle trusted besides the system's (empty: none)
  std::chrono::milliseconds connect_timeout{30'000};
  // A transfer slower than 1 KiB/s for this long is given up.
  std::chrono::milliseconds stall_timeout{60'000};
  // Aborts the transfer (a transfer failure) when stop is requested: the program is quitting.
  std::stop_token stop;
};

// Fetches `url` into `target` (created or truncated). Answers the lower-case hex SHA-256 of
// the bytes written.
std::expected<std::string, DownloadFailure> download_to_file(const std::string& url,
                                                             const std::filesystem::path& target,
                                                             const DownloadOptions& options);

}  // namespace ravo::recording
