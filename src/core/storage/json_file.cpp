#include "storage/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "app/logger.h"
#include "app/paths.h"
#include "text/utf8.h"
#include "text/uuid.h"

namespace ravo::json_file {
namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Turns nlohmann's "[json.exception.parse_error.101] parse error at line 1, column 5: ..."
// into the plain reason, which already names line and column.
std::string parse_reason(const nlohmann::json::exception& e) {
  std::string what = e.what();
  if (auto close = what.find("] "); what.rfind("[json.exception.", 0) == 0 && close != std::string::npos) {
    return what.substr(close + 2);
  }
  return what;
}

struct DuplicateKey {
  std::string key;
};

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<const TestHooks>& installed_hooks() {
  static std::shared_ptr<const TestHooks> hooks;
  return hooks;
}

std::shared_ptr<const TestHooks> hooks() {
  std::lock_guard lock(hooks_mutex());
  return installed_hooks();
}

int injected_read_error(const fs::path& path) {
  auto current = hooks();
  return current && current->read_error ? current->read_error(path) : 0;
}

void before_replace() {
  auto current = hooks();
  if (current && current->before_replace) current->before_replace();
}

bool unnamed_temporary_allowed() {
  auto current = hooks();
  return !current || current->unnamed_temporary;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now, so that a failing close is reported.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

struct ReadError {
  int code;  // the errno value; 0 when the file is there but is no regular file
  std::string text;
};

std::expected<std::string, ReadError> read_bytes(const fs::path& path) {
  // Non-blocking, so that a FIFO put in the file's place is refused instead of waited on.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) return std::unexpected(ReadError{errno, errno_text(errno)});
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{errno, errno_text(errno)});
  if (!S_ISREG(st.st_mode)) return std::unexpected(ReadError{0, "not a regular file"});
  if (int injected = injected_read_error(path); injected != 0) {
    return std::unexpected(ReadError{injected, errno_text(injected)});
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{errno, errno_text(errno)});
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

fs::path directory_of(const fs::path& path) {
  fs::path dir = path.parent_path();
  return dir.empty() ? fs::path(".") : dir;
}

// ".<name>.<pid>.<uuid>.tmp": the pid says whether the writer may still finish it.
std::string temporary_prefix(const fs::path& path) { return "." + path.filename().string() + "."; }
constexpr std::string_view kTemporarySuffix = ".tmp";

fs::path temporary_name(const fs::path& path) {
  return directory_of(path) / (temporary_prefix(path) + std::to_string(::getpid()) + "." + new_uuid_v4() +
                               std::string(kTemporarySuffix));
}

bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

bool process_is_gone(std::string_view digits) {
  if (digits.empty() || digits.size() > 9) return false;
  pid_t pid = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    pid = pid * 10 + (c - '0');
  }
  if (pid <= 0 || pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Names written before temporary files carried their writer's pid: only their age tells.
bool is_old(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0) return false;
  return std::time(nullptr) - st.st_mtime > 60;
}

void remove_stale_temporaries(const fs::path& path) {
  const std::string prefix = temporary_prefix(path);
  std::error_code error;
  fs::directory_iterator it(directory_of(path), error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + kTemporarySuffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(kTemporarySuffix)) {
      continue;
    }
    const std::string_view middle =
        std::string_view(name).substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
    const auto dot = middle.find('.');
    const bool stale = dot == std::string_view::npos
                           ? is_uuid(middle) && is_old(it->path())
                           : is_uuid(middle.substr(dot + 1)) && process_is_gone(middle.substr(0, dot));
    if (stale) ::unlink(it->path().c_str());
  }
}

std::expected<void, std::string> fill(int fd, const std::string& bytes, mode_t mode) {
  // The umask may have narrowed the mode at creation; set it exactly.
  if (::fchmod(fd, mode) != 0) return std::unexpected(errno_text(errno));
  const char* data = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_text(errno));
    }
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  if (::fsync(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

std::expected<void, std::string> rename_into_place(const fs::path& temporary, const fs::path& path) {
  if (::rename(temporary.c_str(), path.c_str()) == 0) return {};
  const int error = errno;
  ::unlink(temporary.c_str());
  return std::unexpected(errno_text(error));
}

// The content goes into a file without a name, which gets one only to be renamed over `path`
// at once. False when this file system or kernel has no unnamed files (the caller falls back).
std::expected<bool, std::string> write_unnamed(const fs::path& path, const std::string& bytes, mode_t mode) {
  Fd fd(::open(directory_of(path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (fd.get() < 0) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL) return false;
    return std::unexpected(errno_text(errno));
  }
  if (auto filled = fill(fd.get(), bytes, mode); !filled) return std::unexpected(filled.error());
  before_replace();
  const fs::path temporary = temporary_name(path);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(fd.get(), "", AT_FDCWD, temporary.c_str(), AT_EMPTY_PATH) != 0) {
    return false;  // no /proc and no right to link by descriptor
  }
  if (fd.close() != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(errno_text(error));
  }
  if (auto renamed = rename_into_place(temporary, path); !renamed) return std::unexpected(renamed.error());
  return true;
}

std::expected<void, std::string> write_named(const fs::path& path, const std::string& bytes, mode_t mode) {
  const fs::path temporary = temporary_name(path);
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (fd.get() < 0) return std::unexpected(errno_text(errno));
  if (auto filled = fill(fd.get(), bytes, mode); !filled) {
    ::unlink(temporary.c_str());
    return std::unexpected(filled.error());
  }
  if (fd.close() != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return std::unexpected(errno_text(error));
  }
  before_replace();
  return rename_into_place(temporary, path);
}

// "20250301T090507Z"
std::string utc_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &t);
  return text;
}

// A hard link keeps the old file under the new name while the save replaces the old name. The
// copy is no more open than the record's own mode: a hand-edited config may hold a token.
std::expected<fs::path, std::string> keep_copy(const fs::path& path, mode_t mode) {
  const std::string base = path.native() + ".corrupt-" + utc_stamp();
  for (int n = 1; n <= 100; ++n) {
    const fs::path copy = n == 1 ? fs::path(base) : fs::path(base + "-" + std::to_string(n));
    bool kept = ::link(path.c_str(), copy.c_str()) == 0;
    if (!kept) {
      if (errno == EEXIST) continue;
      // File systems without hard links: move the file aside; the new one follows at once.
      struct stat st {};
      if (::lstat(copy.c_str(), &st) == 0) continue;
      if (::rename(path.c_str(), copy.c_str()) != 0) return std::unexpected(errno_text(errno));
    }
    struct stat st {};
    if (::lstat(copy.c_str(), &st) == 0 && (st.st_mode & 0777 & ~mode) != 0) {
      ::chmod(copy.c_str(), st.st_mode & 0777 & mode);
    }
    return copy;
  }
  return std::unexpected("too many copies of " + paths::to_text(path.filename()) + " kept already");
}

std::optional<std::string> not_a_record(const std::string& bytes, const RecordCheck& check) {
  if (!utf8::is_valid(bytes)) return "stream did not contain valid UTF-8";
  auto parsed = parse(bytes);
  if (!parsed) return parsed.error();
  if (auto checked = check(*parsed); !checked) return checked.error();
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> read_text(const fs::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return std::unexpected(bytes.error().text);
  if (!utf8::is_valid(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return std::move(*bytes);
}

std::expected<Json, std::string> parse(const std::string& text) {
  if (nested_deeper_than(text)) {
    return std::unexpected("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  // One set of seen keys per open object; arrays push nothing.
  std::vector<std::set<std::string>> seen;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        std::string key = parsed.get<std::string>();
        if (!seen.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      default:
        break;
    }
    return true;
  };
  try {
    return Json::parse(text, callback);
  } catch (const DuplicateKey& duplicate) {
    return std::unexpected("duplicate field `" + duplicate.key + "`");
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(parse_reason(e));
  }
}

std::string pretty(const Json& value) { return value.dump(2); }

std::expected<void, std::string> write_atomic(const fs::path& path, const std::string& bytes, mode_t mode) {
  remove_stale_temporaries(path);
  if (unnamed_temporary_allowed()) {
    auto written = write_unnamed(path, bytes, mode);
    if (!written) return std::unexpected(written.error());
    if (*written) return {};
  }
  return write_named(path, bytes, mode);
}

std::expected<void, std::string> save_record(const fs::path& path, const std::string& bytes, mode_t mode,
                                             const RecordCheck& check) {
  auto existing = read_bytes(path);
  if (!existing) {
    // Nothing there (or no directory yet, which the write reports): nothing to keep.
    if (existing.error().code != ENOENT && existing.error().code != ENOTDIR) {
      return std::unexpected(existing.error().text);
    }
  } else if (auto reason = not_a_record(*existing, check)) {
    auto copy = keep_copy(path, mode);
    if (!copy) return std::unexpected(copy.error());
    logging::get("ravo::storage")
        ->warn("Kept unparsable {} as {}: {}", paths::debug_quoted(path), paths::debug_quoted(*copy),
               *reason);
  }
  return write_atomic(path, bytes, mode);
}

ScopedTestHooks::ScopedTestHooks(TestHooks hooks) {
  std::lock_guard lock(hooks_mutex());
  installed_hooks() = std::make_shared<const TestHooks>(std::move(hooks));
}

ScopedTestHooks::~ScopedTestHooks() {
  std::lock_guard lock(hooks_mutex());
  installed_hooks().reset();
}

}  // namespace ravo::json_file
