#include "destinations/sftp_destination.h"

#include <curl/curl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "app/logger.h"
#include "destinations/remote_transfer.h"
#include "destinations/ssh_host_keys.h"

namespace ravo {
namespace fs = std::filesystem;
namespace {

auto logger() { return logging::get("ravo::destinations::sftp"); }

// One way of signing in: the password, the agent, or one key file.
struct Credential {
  long auth_types;
  std::optional<fs::path> key_file;
};

std::vector<Credential> credentials_for(const RemoteSite& site) {
  if (!site.password.empty()) return {{CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD, std::nullopt}};
  std::vector<Credential> out;
  const char* agent = std::getenv("SSH_AUTH_SOCK");
  if (agent != nullptr && *agent != '\0') out.push_back({CURLSSH_AUTH_AGENT, std::nullopt});
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') {
    for (const char* name : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
      fs::path key = fs::path(home) / ".ssh" / name;
      std::error_code error;
      if (fs::is_regular_file(key, error)) out.push_back({CURLSSH_AUTH_PUBLICKEY, key});
    }
  }
  return out;
}

// Like ssh, the local user's name when the form names none.
std::string user_name(const RemoteSite& site) {
  if (!site.username.empty()) return site.username;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_name != nullptr) {
    return entry->pw_name;
  }
  return {};
}

}  // namespace

std::expected<UploadedFile, std::string> SftpDestination::upload(const fs::path& file,
                                                                 const http::UploadProgress& progress) const {
  const std::string name = file.filename().string();
  const RemoteSite& site = site_;
  const auto credentials = credentials_for(site);
  if (credentials.empty()) {
    return std::unexpected(std::string("SFTP login failed: no password, SSH agent or key in ~/.ssh"));
  }
  const std::string user = user_name(site);
  ssh::HostKeyCheck host_key;
  const Credential* current = nullptr;
  std::string public_key;
  std::string private_key;
  auto configure = [&](CURL* handle) {
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "sftp");
#else
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_SFTP));
#endif
    host_key.watch(handle);
    if (!user.empty()) curl_easy_setopt(handle, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, current->auth_types);
    if (!site.password.empty()) curl_easy_setopt(handle, CURLOPT_PASSWORD, site.password.c_str());
    if (current->key_file) {
      private_key = current->key_file->string();
      std::error_code error;
      // Empty: libssh2 derives the public key from the private one.
      public_key = fs::exists(private_key + ".pub", error) ? private_key + ".pub" : std::string();
      curl_easy_setopt(handle, CURLOPT_SSH_PRIVATE_KEYFILE, private_key.c_str());
      curl_easy_setopt(handle, CURLOPT_SSH_PUBLIC_KEYFILE, public_key.c_str());
    }
    curl_easy_setopt(handle, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
  };

  std::optional<remote::TransferFailure> failure;
  for (const Credential& credential : credentials) {
    current = &credential;
    auto put = remote::put_file(site.file_url(name), file, configure, progress);
    if (put) return UploadedFile{.link = site.link_for(name), .deletion_link = std::nullopt};
    failure = put.error();
    if (host_key.seen() && host_key.key().state != ssh::HostKeyState::known) {
      const std::string message = ssh::refusal_message(site.host, host_key.key(), language_);
      logger()->error("SFTP upload refused: {}", message);
      return std::unexpected(message);
    }
    // The next key is worth a try only when this one was refused.
    if (failure->kind != remote::TransferFailure::Kind::login) break;
  }
  logger()->error("SFTP upload to {} failed: {}", site.folder_url(), failure->message);
  if (failure->started) {
    const bool removed = remote::run_commands(site.folder_url(), {"rm \"" + site.folder_path() + name + "\""},
                                              configure, std::chrono::seconds(10));
    logger()->info("Partial file {} {}", name, removed ? "removed from the server" : "could not be removed");
  }
  if (failure->kind == remote::TransferFailure::Kind::login) {
    return std::unexpected("SFTP login failed: " + failure->message);
  }
  return std::unexpected("SFTP upload failed: " + failure->message);
}

}  // namespace ravo
