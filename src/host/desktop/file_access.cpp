#include "file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "app/paths.h"
#include "platform/process.h"

namespace ravo {
namespace {

std::string denied(std::string_view path) {
  return "Access denied: " + std::string(path) + " is outside the allowed folders";
}

// True when `path` lies strictly below `dir`; both are already real locations.
bool is_below(const fs::path& dir, const fs::path& path) {
  auto [dir_end, path_it] = std::ranges::mismatch(dir, path);
  return dir_end == dir.end() && path_it != path.end();
}

std::string system_reason(int error) { return std::strerror(error); }

}  // namespace

FileAccess::FileAccess(DirSource capture_dir) : capture_dir_(std::move(capture_dir)) {}

std::expected<fs::path, std::string> FileAccess::real_location(std::string_view path) const {
  // A NUL would cut the name short at open(), so the file opened would not be the one judged.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(denied(path));
  const fs::path given{std::string(path)};
  if (!given.is_absolute()) {
    return std::unexpected("Access denied: " + std::string(path) + " is not an absolute path");
  }
  // weakly_canonical follows every link in the part that exists (also a final link to a file
  // elsewhere) and then normalises the rest, which the system would refuse to walk anyway.
  std::error_code error;
  fs::path real = fs::weakly_canonical(given, error);
  if (error) return std::unexpected(denied(path));
  return real;
}

bool FileAccess::inside_capture_dir(const fs::path& real) const {
  std::error_code error;
  const fs::path root = fs::weakly_canonical(capture_dir_(), error);
  return !error && is_below(root, real);
}

std::expected<fs::path, std::string> FileAccess::resolve(std::string_view path) const {
  auto real = real_location(path);
  if (!real) return real;
  if (inside_capture_dir(*real)) return real;
  std::lock_guard lock(mutex_);
  if (picked_.contains(*real)) return real;
  return std::unexpected(denied(path));
}

std::expected<fs::path, std::string> FileAccess::resolve_in_capture_dir(std::string_view path) const {
  auto real = real_location(path);
  if (!real) return real;
  if (!inside_capture_dir(*real)) return std::unexpected(denied(path));
  return real;
}

void FileAccess::allow_picked(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return;
  std::lock_guard lock(mutex_);
  picked_.insert(std::move(real));
}

std::expected<std::string, std::string> read_whole_file(const fs::path& path) {
  const std::string shown = paths::to_text(path);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::unexpected("Cannot read " + shown + ": " + system_reason(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0)
    return std::unexpected("Cannot read " + shown + ": " + system_reason(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected("Cannot read " + shown + ": not a regular file");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected("Cannot read " + shown + ": " + system_reason(errno));
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return bytes;
}

std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes) {
  const std::string shown = paths::to_text(path);
  // O_NOFOLLOW: a link put in place after the check is not followed out of the allowed place.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) return std::unexpected("Cannot write " + shown + ": " + system_reason(errno));
  while (!bytes.empty()) {
    ssize_t count = ::write(fd.get(), bytes.data(), bytes.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::unexpected("Cannot write " + shown + ": " + system_reason(errno));
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  if (::close(fd.release()) != 0)
    return std::unexpected("Cannot write " + shown + ": " + system_reason(errno));
  return {};
}

}  // namespace ravo
