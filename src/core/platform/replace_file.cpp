#include "platform/replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/process.h"
#include "text/uuid.h"

namespace ravo {
namespace {

// What the file being replaced passes on to the new one.
struct Original {
  bool exists = false;
  mode_t mode = 0;
  uid_t owner = 0;
  gid_t group = 0;
};

// A link at the name is replaced, not followed, so it passes nothing on; neither does a name
// that cannot be looked at (the rename will say why, if anything is wrong).
Original original_at(int dir_fd, const std::string& name) {
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) return {};
  return {true, info.st_mode & 0777, info.st_uid, info.st_gid};
}

// Gives the fresh file the original's owner where allowed, then its mode: after the owner, since
// a change of owner may clear mode bits, and set exactly, since the umask narrowed it at open.
// Owner and group are kept only as far as the system lets us: a group we are not in refuses
// (EPERM) and the file stays ours.
std::expected<void, std::string> pass_on(int fd, const Original& original) {
  if (!original.exists) return {};
  ReplaceFileCalls& calls = replace_file_calls();
  const uid_t self = calls.geteuid();
  if (self == 0 || original.owner == self) (void)calls.fchown(fd, original.owner, original.group);
  if (calls.fchmod(fd, original.mode) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

// A file system that cannot sync (EINVAL: the kind of file has no syncing) is taken as it is.
std::expected<void, std::string> sync(int fd) {
  if (replace_file_calls().fsync(fd) == 0 || errno == EINVAL) return {};
  return std::unexpected(os_error_text(errno));
}

std::string temporary_name(const std::string& name) {
  return "." + name + "." + std::to_string(::getpid()) + "." + new_uuid_v4() + ".tmp";
}

std::expected<void, std::string> rename_over(int dir_fd, const std::string& temporary,
                                             const std::string& name) {
  if (::renameat(dir_fd, temporary.c_str(), dir_fd, name.c_str()) == 0) return {};
  const int error = errno;
  ::unlinkat(dir_fd, temporary.c_str(), 0);
  return std::unexpected(os_error_text(error));
}

// The content in a file without a name, named only to be renamed over `name` at once. False
// when the file system or kernel has no unnamed files, or they cannot be given a name here.
std::expected<bool, std::string> replace_unnamed(int dir_fd, const std::string& name,
                                                 const Original& original, mode_t mode,
                                                 const FileFiller& fill) {
#ifdef O_TMPFILE
  UniqueFd fd(replace_file_calls().openat(dir_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, mode));
  if (!fd) {
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOENT) return false;
    return std::unexpected(os_error_text(errno));
  }
  if (auto passed = pass_on(fd.get(), original); !passed) return std::unexpected(passed.error());
  if (auto filled = fill(fd.get()); !filled) return std::unexpected(filled.error());
  // On the disk before it has a name: nothing can show an empty or partial file there.
  if (auto synced = sync(fd.get()); !synced) return std::unexpected(synced.error());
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
  (void)dir_fd, (void)name, (void)original, (void)mode, (void)fill;
  return false;
#endif
}

std::expected<void, std::string> replace_named(int dir_fd, const std::string& name, const Original& original,
                                               mode_t mode, const FileFiller& fill) {
  const std::string temporary = temporary_name(name);
  UniqueFd fd(replace_file_calls().openat(dir_fd, temporary.c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(os_error_text(errno));
  auto filled = pass_on(fd.get(), original);
  if (filled) filled = fill(fd.get());
  if (filled) filled = sync(fd.get());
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
  const Original original = original_at(dir_fd, name);
  // The file is kept no more open than the original while it is written.
  const mode_t create_mode = original.exists ? original.mode : mode;
  auto unnamed = replace_unnamed(dir_fd, name, original, create_mode, fill);
  if (!unnamed) return std::unexpected(unnamed.error());
  if (!*unnamed) {
    if (auto named = replace_named(dir_fd, name, original, create_mode, fill); !named) return named;
  }
  // The new name on the disk too; otherwise a power loss could bring back the old file, or,
  // for a new name, none at all.
  return sync(dir_fd);
}

ReplaceFileCalls ReplaceFileCalls::system() {
  return {
      [](int dir_fd, const char* name, int flags, mode_t mode) {
        return ::openat(dir_fd, name, flags, mode);
      },
      [](int fd) { return ::fsync(fd); },
      [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
      [](int fd, mode_t mode) { return ::fchmod(fd, mode); },
      [] { return ::geteuid(); },
  };
}

ReplaceFileCalls& replace_file_calls() {
  static ReplaceFileCalls calls = ReplaceFileCalls::system();
  return calls;
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, mode_t mode) {
  const std::filesystem::path dir =
      path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  UniqueFd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir_fd) return std::unexpected(os_error_text(errno));
  return replace_file_at(dir_fd.get(), path.filename().string(), mode,
                         [bytes](int fd) { return write_all(fd, bytes); });
}

}  // namespace ravo
