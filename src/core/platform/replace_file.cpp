#include "platform/replace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "text/uuid.h"
#include "platform/process.h"

namespace ravo {
namespace {

std::string temporary_name(const std::string& name) {
  return "." + name + "." + std::to_string(::getpid()) + "." + new_uuid_v4() + ".tmp";
}

std::expected<void, std::string> rename_over(int dir_fd, const std::string& temporary, const std::string& name) {
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0) return {};
  const int error = errno;
  ::unlinkat(dir_fd, temporary.c_str(), 0);
  return std::unexpected(os_error_text(error));
}

// The content in a file without a name, named only to be renamed over `name` at once. False
// when the file system or kernel has no unnamed files, or they cannot be given a name here.
std::expected<bool, std::string> replace_unnamed(int dir_fd, const std::string& name, mode_t mode,
                                                 const FileFiller& fill) {
#ifdef O_TMPFILE
  UniqueFd fd(::openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!fd) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return false;
    return std::unexpected(os_error_text(errno));
  }
  if (auto filled = fill(fd.get()); !filled) return std::unexpected(filled.error());
  const std::string temporary = temporary_name(name);
  const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
  if (::linkat(AT_FDCWD, self.c_str(), dir_fd, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
      ::linkat(fd.get(), "", dir_fd, temporary.c_str(), AT_EMPTY_PATH) != 0) {
    return false;
  }
  if (::close(fd.release()) != 0) {
    const int error = errno;
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return std::unexpected(os_error_text(error));
  }
  if (auto renamed = rename_over(dir_fd, temporary, name); !renamed) return std::unexpected(renamed.error());
  return true;
#else
  (void)dir_fd, (void)name, (void)mode, (void)fill;
  return false;
#endif
}

std::expected<void, std::string> replace_named(int dir_fd, const std::string& name, mode_t mode,
                                               const FileFiller& fill) {
  const std::string temporary = temporary_name(name);
  UniqueFd fd(::openat(dir_fd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(os_error_text(errno));
  auto filled = fill(fd.get());
  const int closed = ::close(fd.release());
  const int close_error = errno;
  if (!filled || closed != 0) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);
    return std::unexpected(filled ? os_error_text(close_error) : filled.error());
  }
  return rename_over(dir_fd, temporary, name);
}

}  // namespace

std::string os_error_text(int code) {
  return std::generic_category().message(code) + " (os error " + std::to_string(code) + ")";
}

std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> replace_file_at(int dir_fd, const std::string& name, mode_t mode,
                                                 const FileFiller& fill) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
    return std::unexpected(os_error_text(EINVAL));
  auto unnamed = replace_unnamed(dir_fd, name, mode, fill);
  if (!unnamed) return std::unexpected(unnamed.error());
  if (*unnamed) return {};
  return replace_named(dir_fd, name, mode, fill);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, mode_t mode) {
  const std::filesystem::path dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(os_error_text(errno));
  return replace_file_at(dir_fd.get(), path.filename().string(), mode,
                         [bytes](int fd) { return write_all(fd, bytes); });
}

}  // namespace ravo
