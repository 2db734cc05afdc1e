// The SSH server's host key against the user's ~/.ssh/known_hosts, as OpenSSH keeps it: a
// known key is accepted, an unknown one is refused until the user trusts it, a changed one is
// refused for good (only the user can edit known_hosts for that). Fingerprints are OpenSSH's
// "SHA256:" form without the prefix: the key blob's SHA-256 in Base64 without padding.
#pragma once

#include <curl/curl.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/ui_texts.h"

namespace ravo::ssh {

enum class HostKeyState { known, unknown, changed };

struct HostKey {
  HostKeyState state = HostKeyState::unknown;
  std::string fingerprint;  // of the key the server presented
  std::string type;         // "ssh-ed25519", "ecdsa-sha2-nistp256", …
  std::string blob;         // the key as the server sent it (binary)
};

std::string state_name(HostKeyState state);

// $HOME/.ssh/known_hosts.
std::filesystem::path known_hosts_path();
// "host" on port 22, "[host]:port" otherwise.
std::string known_hosts_name(const std::string& host, std::uint16_t port);
std::string fingerprint(std::string_view blob);

// The unknown or changed key's refusal in the user's language: the unknown one names the host
// and the fingerprint to compare, the changed one only the host.
std::string refusal_message(const std::string& host, const HostKey& key, UiLanguage language);

// Checks the server's key for one libcurl SSH handle: set on the handle before the transfer;
// accepts only a known key and remembers what it saw.
class HostKeyCheck {
 public:
  void watch(CURL* handle);
  // False until the server presented its key.
  bool seen() const { return seen_; }
  const HostKey& key() const { return key_; }

 private:
  static int on_key(CURL*, const curl_khkey* known, const curl_khkey* found, curl_khmatch match, void* user);
  std::string path_;
  bool seen_ = false;
  HostKey key_;
};

// Connects to the server only as far as its host key.
std::expected<HostKey, std::string> probe(const std::string& host, std::uint16_t port);

// Adds the server's key to known_hosts when the server still presents `fingerprint` ("SHA256:"
// prefix optional) and no key is known for it; a changed key is never added.
std::expected<void, std::string> trust(const std::string& host, std::uint16_t port,
                                       const std::string& fingerprint, UiLanguage language);

}  // namespace ravo::ssh
