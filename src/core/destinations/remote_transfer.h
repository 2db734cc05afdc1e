// One file put on an FTP or SFTP server through libcurl, streamed from disk, with progress and
// the thread's cancel token, and the best-effort removal of what a failed upload left there.
// The protocol's own options (TLS, SSH keys, host key check) are the caller's, set on the
// handle through `configure`.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "api/http_client.h"

namespace ravo::remote {

struct TransferFailure {
  enum class Kind {
    login,      // the server refused the user name, password or keys
    cancelled,  // the thread's cancel token stopped it
    file,       // the local file could not be read to its end
    other,      // connection, TLS, host key, a refusing or full server
  };
  Kind kind;
  std::string message;  // libcurl's own words, with the server's last answer where it gave one
  // True once the server had accepted the file's first bytes: there may be a partial file.
  bool started = false;
};

using Configure = std::function<void(CURL*)>;

// Upload `file` to `url` (its last path segment names the file on the server).
std::expected<void, TransferFailure> put_file(const std::string& url, const std::filesystem::path& file,
                                              const Configure& configure,
                                              const http::UploadProgress& progress);

// Sends the server-side `commands` (CURLOPT_QUOTE: "DELE name", "rm /path") on a connection
// of its own to `folder_url`, within `timeout` and whatever the cancel token says: it runs
// after a failure, often a cancelled one. Answers whether the server took them.
bool run_commands(const std::string& folder_url, const std::vector<std::string>& commands,
                  const Configure& configure, std::chrono::milliseconds timeout);

}  // namespace ravo::remote
