#include "destinations/ssh_host_keys.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "api/curl_sockets.h"
#include "api/encoding.h"
#include "dispatch/cancellation.h"

namespace ravo::ssh {
namespace fs = std::filesystem;
namespace {

// The key's type is the first string of its wire form (RFC 4253, 6.6), which also tells the
// ECDSA curve that libcurl's own type code leaves out.
std::string blob_type(std::string_view blob) {
  if (blob.size() < 4) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const std::size_t length = (std::size_t{bytes[0]} << 24) | (std::size_t{bytes[1]} << 16) |
                             (std::size_t{bytes[2]} << 8) | std::size_t{bytes[3]};
  if (length > blob.size() - 4 || length > 64) return {};
  return std::string(blob.substr(4, length));
}

std::size_t discard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

}  // namespace

std::string state_name(HostKeyState state) {
  switch (state) {
    case HostKeyState::known:
      return "known";
    case HostKeyState::unknown:
      return "unknown";
    case HostKeyState::changed:
      return "changed";
  }
  return "unknown";
}

fs::path known_hosts_path() {
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr && *home != '\0' ? home : "/") / ".ssh" / "known_hosts";
}

std::string known_hosts_name(const std::string& host, std::uint16_t port) {
  return port == 22 ? host : "[" + host + "]:" + std::to_string(port);
}

std::string fingerprint(std::string_view blob) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(blob.data()), blob.size(), digest);
  std::string text = encoding::base64(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
  while (!text.empty() && text.back() == '=') text.pop_back();
  return text;
}

std::string refusal_message(const std::string& host, const HostKey& key, UiLanguage language) {
  if (key.state == HostKeyState::changed) return ui_text(UiText::sftp_changed_host_key, language, host);
  return ui_text(UiText::sftp_unknown_host_key, language, host + ": SHA256:" + key.fingerprint);
}

void HostKeyCheck::watch(CURL* handle) {
  path_ = known_hosts_path().string();
  curl_easy_setopt(handle, CURLOPT_SSH_KNOWNHOSTS, path_.c_str());
  curl_easy_setopt(handle, CURLOPT_SSH_KEYFUNCTION, &HostKeyCheck::on_key);
  curl_easy_setopt(handle, CURLOPT_SSH_KEYDATA, this);
}

int HostKeyCheck::on_key(CURL*, const curl_khkey*, const curl_khkey* found, curl_khmatch match, void* user) {
  auto* check = static_cast<HostKeyCheck*>(user);
  check->seen_ = true;
  // libcurl hands the server's key over raw, with its length.
  check->key_.blob = found->len > 0 ? std::string(found->key, found->len) : std::string(found->key);
  check->key_.type = blob_type(check->key_.blob);
  check->key_.fingerprint = fingerprint(check->key_.blob);
  check->key_.state = match == CURLKHMATCH_OK         ? HostKeyState::known
                      : match == CURLKHMATCH_MISMATCH ? HostKeyState::changed
                                                      : HostKeyState::unknown;
  return check->key_.state == HostKeyState::known ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

std::expected<HostKey, std::string> probe(const std::string& host, std::uint16_t port) {
  http::init_curl_once();
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(std::string("Failed to create a transfer"));
  CURL* handle = easy.get();
  const std::string shown_host = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  const std::string url = "sftp://" + shown_host + ":" + std::to_string(port) + "/";
  char error_text[CURL_ERROR_SIZE] = {0};
  HostKeyCheck check;
  http::CuttableSockets sockets;
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 15000L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 30000L);
  // No user: the key comes before any authentication, and the check always ends it there
  // unless the key is known.
  curl_easy_setopt(handle, CURLOPT_USERNAME, "ravo-host-key-probe");
  curl_easy_setopt(handle, CURLOPT_SSH_AUTH_TYPES, static_cast<long>(CURLSSH_AUTH_NONE));
  http::open_sockets_closed_on_exec(handle);
  sockets.watch(handle);
  check.watch(handle);
  {
    std::stop_callback cut(cancel::current(), [&sockets] { sockets.cut_all(); });
    (void)curl_easy_perform(handle);
  }
  if (!check.seen()) {
    return std::unexpected("Could not read the host key of " + host + ": " +
                           (error_text[0] != '\0' ? std::string(error_text) : std::string("no answer")));
  }
  return check.key();
}

std::expected<void, std::string> trust(const std::string& host, std::uint16_t port, const std::string& wanted,
                                       UiLanguage language) {
  const std::string expected_print = wanted.starts_with("SHA256:") ? wanted.substr(7) : wanted;
  auto key = probe(host, port);
  if (!key) return std::unexpected(key.error());
  if (key->state == HostKeyState::changed) return std::unexpected(refusal_message(host, *key, language));
  if (key->fingerprint != expected_print) {
    return std::unexpected("The key of " + host + " is not the one shown: SHA256:" + key->fingerprint);
  }
  if (key->state == HostKeyState::known) return {};
  if (key->type.empty()) return std::unexpected("The key of " + host + " has an unknown type");

  const fs::path path = known_hosts_path();
  std::error_code error;
  if (!fs::exists(path.parent_path(), error)) {
    fs::create_directories(path.parent_path(), error);
    if (error) return std::unexpected(error.message() + ": " + path.parent_path().string());
    fs::permissions(path.parent_path(), fs::perms::owner_all, error);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)) + ": " + path.string());
  // A file whose last line has no line break would swallow ours into it.
  std::string line;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0) {
    char last = '\n';
    if (::pread(fd, &last, 1, info.st_size - 1) == 1 && last != '\n') line += '\n';
  }
  line += known_hosts_name(host, port) + " " + key->type + " " + encoding::base64(key->blob) + "\n";
  const ssize_t written = ::write(fd, line.data(), line.size());
  const int write_error = errno;
  ::close(fd);
  if (written != static_cast<ssize_t>(line.size())) {
    return std::unexpected(std::string(std::strerror(write_error)) + ": " + path.string());
  }
  return {};
}

}  // namespace ravo::ssh
