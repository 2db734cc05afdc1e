// What the dev server remembers: one demo account, the access tokens it issued and the files
// uploaded to it. State lives in <data>/state.json and file contents in <data>/files/, so a
// restarted server still accepts earlier tokens and serves earlier links.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace devserver {

struct Account {
  std::string email;
  std::string password;
  std::string display_name;
  std::string plan = "free";
  std::uint64_t quota_total = 10ull * 1024 * 1024 * 1024;
};

struct StoredFile {
  std::string id;  // 32 lower-case hex digits
  std::string owner;
  std::string mime;
  std::string name;  // as announced when the content arrived
  std::uint64_t size = 0;
  std::int64_t created = 0;  // Unix seconds
  bool complete = false;     // content received
};

class Store {
 public:
  Store(std::filesystem::path data, Account account);

  // Creates the folders and reads earlier state.
  std::expected<void, std::string> open();

  // A new access token, or nothing when the e-mail and password do not match.
  std::optional<std::string> sign_in(const std::string& email, const std::string& password);
  std::optional<Account> account_for_token(const std::string& token) const;

  StoredFile create_file(const std::string& owner, const std::string& mime);
  std::optional<StoredFile> find_file(const std::string& id) const;
  // Where content is written while it arrives, and where it lives once complete.
  std::filesystem::path partial_path(const std::string& id) const;
  std::filesystem::path content_path(const std::string& id) const;
  // Moves the received content into place and records its name and size.
  std::expected<void, std::string> complete_file(const std::string& id, const std::string& name,
                                                 std::uint64_t size);

  std::uint64_t used_bytes(const std::string& owner) const;
  std::vector<StoredFile> files_of(const std::string& owner) const;  // newest first

  const std::filesystem::path& data() const { return data_; }

 private:
  void save_locked() const;

  std::filesystem::path data_;
  Account account_;
  mutable std::mutex mutex_;
  std::map<std::string, std::string> tokens_;  // token -> e-mail
  std::map<std::string, StoredFile> files_;
};

}  // namespace devserver
