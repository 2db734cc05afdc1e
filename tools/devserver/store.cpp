/*
 * Keeps issued tokens and file records in two maps behind one mutex and rewrites the whole state
 * file after each change. open() comes first, as it makes the folders and loads what an earlier
 * run saved. An upload starts with create_file, which records an incomplete entry; its content is
 * written at partial_path, and complete_file moves it into place and marks the entry. Only
 * complete files are listed or counted as used space.
 */
#include "store.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "crypto.h"

namespace devserver {
namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

std::int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The keys written here have to match those file_from_json reads, since it requires each of them.
Json to_json(const StoredFile& file) {
  return Json{{"id", file.id},     {"owner", file.owner},     {"mime", file.mime},        {"name", file.name},
              {"size", file.size}, {"created", file.created}, {"complete", file.complete}};
}

// at() throws on a missing key and get() on a wrong type. Both derive from Json::exception, which
// open() turns into an error message.
StoredFile file_from_json(const Json& value) {
  StoredFile file;
  file.id = value.at("id").get<std::string>();
  file.owner = value.at("owner").get<std::string>();
  file.mime = value.at("mime").get<std::string>();
  file.name = value.at("name").get<std::string>();
  file.size = value.at("size").get<std::uint64_t>();
  file.created = value.at("created").get<std::int64_t>();
  file.complete = value.at("complete").get<bool>();
  return file;
}

}  // namespace

Store::Store(fs::path data, Account account) : data_(std::move(data)), account_(std::move(account)) {}

std::expected<void, std::string> Store::open() {
  std::error_code error;
  fs::create_directories(data_ / "files", error);
  if (error) return std::unexpected("cannot create " + (data_ / "files").string() + ": " + error.message());
  const fs::path state = data_ / "state.json";
  // No state file means a first start, which leaves both maps empty and is not an error.
  if (!fs::exists(state)) return {};
  std::ifstream in(state);
  // The false turns off parse exceptions, so broken or empty input comes back as a discarded value
  // and is caught by the next check.
  Json parsed = Json::parse(in, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return std::unexpected("cannot read " + state.string());
  try {
    std::lock_guard lock(mutex_);
    for (const auto& [token, email] : parsed.value("tokens", Json::object()).items()) {
      tokens_[token] = email.get<std::string>();
    }
    for (const Json& item : parsed.value("files", Json::array())) {
      StoredFile file = file_from_json(item);
      files_[file.id] = file;
    }
  } catch (const Json::exception& e) {
    return std::unexpected("cannot read " + state.string() + ": " + e.what());
  }
  return {};
}

// The caller must hold mutex_. This reads both maps, and it can't lock for itself because
// std::mutex is not recursive.
void Store::save_locked() const {
  Json state = Json::object();
  state["tokens"] = Json::object();
  for (const auto& [token, email] : tokens_) state["tokens"][token] = email;
  state["files"] = Json::array();
  for (const auto& [id, file] : files_) state["files"].push_back(to_json(file));
  const fs::path target = data_ / "state.json";
  const fs::path temp = data_ / "state.json.tmp";
  {
    // The inner block closes the stream, and so flushes it, before the rename. Renaming while it
    // was open could put a file in place whose end was still in the buffer. Writing to a second
    // name keeps the old state.json whole until then.
    std::ofstream out(temp, std::ios::trunc);
    out << state.dump(2);
  }
  std::error_code ignored;
  fs::rename(temp, target, ignored);
}

std::optional<std::string> Store::sign_in(const std::string& email, const std::string& password) {
  // Both are compared in full so that a wrong e-mail and a wrong password take the same time.
  const bool email_ok = same_secret(email, account_.email);
  const bool password_ok = same_secret(password, account_.password);
  if (!email_ok || !password_ok) return std::nullopt;
  std::lock_guard lock(mutex_);
  std::string token = random_hex(32);
  // The token is recorded and the state saved before the caller receives it, so it can still be
  // recognised after a restart.
  tokens_[token] = account_.email;
  save_locked();
  return token;
}

std::optional<Account> Store::account_for_token(const std::string& token) const {
  std::lock_guard lock(mutex_);
  auto found = tokens_.find(token);
  // Tokens loaded from an earlier run may belong to another e-mail. After a restart with a
  // different --email they are still in the map but no longer match the account, so they are
  // refused.
  if (found == tokens_.end() || found->second != account_.email) return std::nullopt;
  return account_;
}

// The new record has size 0, no name and complete false until complete_file fills them in. Its id
// is 16 random bytes, written as 32 hex digits.
StoredFile Store::create_file(const std::string& owner, const std::string& mime) {
  StoredFile file;
  file.id = random_hex(16);
  file.owner = owner;
  file.mime = mime;
  file.created = now_seconds();
  std::lock_guard lock(mutex_);
  files_[file.id] = file;
  save_locked();
  return file;
}

std::optional<StoredFile> Store::find_file(const std::string& id) const {
  std::lock_guard lock(mutex_);
  auto found = files_.find(id);
  if (found == files_.end()) return std::nullopt;
  // Returns a copy, because the record may change as soon as the lock is released.
  return found->second;
}

// Both paths are in the same folder, so completing an upload is a plain rename. The id becomes the
// file name unchanged, so it has to be one that create_file issued.
fs::path Store::partial_path(const std::string& id) const { return data_ / "files" / (id + ".part"); }
fs::path Store::content_path(const std::string& id) const { return data_ / "files" / id; }

std::expected<void, std::string> Store::complete_file(const std::string& id, const std::string& name,
                                                      std::uint64_t size) {
  std::error_code error;
  // The move comes before the record is touched: if the partial file is missing, the error returns
  // here and the entry stays incomplete.
  fs::rename(partial_path(id), content_path(id), error);
  if (error) return std::unexpected(error.message());
  std::lock_guard lock(mutex_);
  auto found = files_.find(id);
  if (found == files_.end()) return std::unexpected("no such file");
  found->second.name = name;
  found->second.size = size;
  found->second.complete = true;
  save_locked();
  return {};
}

std::uint64_t Store::used_bytes(const std::string& owner) const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [id, file] : files_) {
    // Unfinished uploads don't count: complete files of 100 and 50 bytes plus one still arriving
    // give 150.
    if (file.owner == owner && file.complete) total += file.size;
  }
  return total;
}

std::vector<StoredFile> Store::files_of(const std::string& owner) const {
  std::vector<StoredFile> out;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, file] : files_) {
      if (file.owner == owner && file.complete) out.push_back(file);
    }
  }
  // Sorts the copies after the lock is released. Times are whole seconds, so ties are common; the
  // stable sort leaves those in the map's id order, which keeps the listing the same from call to
  // call.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.created > b.created; });
  return out;
}

}  // namespace devserver
