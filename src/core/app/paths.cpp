/*
 * Resolves the directories the program reads and writes. The configuration, cache and data lookups
 * share one order: an absolute XDG variable, then a folder under HOME, else nothing. Only the
 * program directory and the fallback capture directory are created here; the other functions just
 * compute a path. The fallback keeps a map of private directories under a mutex, so a process that
 * was refused the shared name stays with its replacement.
 */
#include "app/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

#include "app/logger.h"
#include "app/product.h"
#include "text/utf8.h"

namespace ravo::paths {
namespace {

// An unset, empty or relative value counts as absent: XDG_CACHE_HOME=tmp falls through to HOME
// instead of depending on the working directory.
std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto dir = env_path(variable)) return dir;
  if (auto home = env_path("HOME")) return *home / home_relative;
  return std::nullopt;
}

// Makes `dir` an owner-only directory of this user, or says why it cannot be one. The checks
// run on the opened directory, so a link swapped in after them is never followed.
std::expected<void, std::string> claim_private_dir(const fs::path& dir) {
  // EEXIST is no failure yet: the directory may be left from an earlier run, and the checks below
  // decide whether it can be used.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(std::strerror(errno));
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(std::strerror(errno));
  // With O_DIRECTORY and O_NOFOLLOW together, Linux reports a link as ENOTDIR, so this earlier
  // look is what gives a link its own message.
  if (S_ISLNK(st.st_mode)) return std::unexpected(std::string("it is a link"));
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOTDIR) return std::unexpected(std::string("it is not a directory"));
    if (errno == ELOOP) return std::unexpected(std::string("it is a link"));
    return std::unexpected(std::strerror(errno));
  }
  std::expected<void, std::string> claimed;
  // The owner is checked before fchmod is tried. The mask 07777 takes in the setuid, setgid and
  // sticky bits, so 0755 and 02700 both end as exactly 0700.
  if (::fstat(fd, &st) != 0) {
    claimed = std::unexpected(std::strerror(errno));
  } else if (st.st_uid != ::geteuid()) {
    claimed = std::unexpected("it belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  } else if ((st.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
    claimed = std::unexpected(std::strerror(errno));
  }
  ::close(fd);
  return claimed;
}

}  // namespace

std::optional<fs::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

fs::path program_dir() {
  fs::path dir = user_config_dir().value_or(fs::path(".")) / "ravo";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path capture_dir() {
  if (auto cache = user_cache_dir()) return *cache / "ravo";
  return shared_capture_dir("/tmp");
}

fs::path shared_capture_dir(const fs::path& tmp) {
  static std::mutex mutex;
  static std::map<fs::path, fs::path> private_dirs;  // by <tmp>, for the rest of the process
  std::lock_guard lock(mutex);
  // A refusal sticks: later calls return the stored private directory without trying the shared
  // one again. An accepted shared directory is not stored and is claimed anew on each call.
  if (auto chosen = private_dirs.find(tmp); chosen != private_dirs.end()) return chosen->second;
  const fs::path shared = tmp / "ravo";
  auto claimed = claim_private_dir(shared);
  if (claimed) return shared;
  // mkdtemp writes the chosen name over the X's in place, so it needs this writable string, which
  // then holds the real path.
  std::string pattern = (tmp / "ravo-XXXXXX").native();
  if (::mkdtemp(pattern.data()) == nullptr) {
    logging::get("ravo::app::paths")
        ->error("Refused the capture directory {}: {}; no private one could be made: {}",
                debug_quoted(shared), claimed.error(), std::strerror(errno));
    return pattern;  // nothing can be made in <tmp>: the writes into this fail as well
  }
  logging::get("ravo::app::paths")
      ->error("Refused the capture directory {}: {}; using {}", debug_quoted(shared), claimed.error(),
              debug_quoted(pattern));
  return private_dirs[tmp] = fs::path(pattern);
}

std::optional<fs::path> app_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / product::kIdentifier;
}

std::optional<fs::path> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

std::string to_text(const fs::path& path) { return utf8::lossy(path.native()); }

std::string debug_quoted(const fs::path& path) {
  std::string text = to_text(path);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ravo::paths
