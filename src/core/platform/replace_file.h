// Writing a file the user named (a saved picture, a copied video) so that it is either the old
// file or the whole new one, never something in between: the bytes go into a temporary file
// beside it, which takes the file's name only once it is complete. An error, a cancelled copy
// or a quit half-way leaves the user's file as it was. The temporary file has no name while it
// is written where the file system allows (Linux's O_TMPFILE), so a killed program leaves
// nothing behind either; elsewhere it is ".<name>.<pid>.<random>.tmp" and removed on failure.
// The new file keeps the old one's permissions (and its owner where the system lets us give
// it away), and it reaches the disk before it takes the name, the name change right after: a
// power loss then leaves the old file or the new one, never an empty file under the name.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

namespace ravo {

// Writes the whole content into the open temporary file; the error's text on failure. It may
// be called a second time, on a fresh file, when the first kind of temporary file could not be
// named, so it writes from its own beginning each time.
using FileFiller = std::function<std::expected<void, std::string>(int fd)>;

// Replaces `name` in the directory `dir_fd` (no "/" in it) by what `fill` writes. A regular
// file there passes on its permission bits (not its set-user/group-ID bits: new content does
// not inherit a privilege) and, when we run as root or the file is already ours, its owner and
// group as far as the system allows; a new file is created with `mode` (the umask applies).
// `name` is replaced as a name: a symbolic link there is replaced, not followed, and counts as
// no file. The error is the system's text ("No space left on device (os error 28)") or
// `fill`'s own; a file system that cannot sync at all (EINVAL) is no error. A failure to sync
// the folder comes after the rename: the name already holds the new file, which a power loss
// might not keep, and that is reported all the same.
std::expected<void, std::string> replace_file_at(int dir_fd, const std::string& name, mode_t mode,
                                                 const FileFiller& fill);

// The same for a path, with the bytes given.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::span<const std::uint8_t> bytes, mode_t mode = 0644);

// The calls to the system whose failures replace_file_at must handle but a test cannot bring
// about (running as root, it cannot make a sync or a change of owner fail): tests swap them.
struct ReplaceFileCalls {
  std::function<int(int dir_fd, const char* name, int flags, mode_t mode)> openat;
  std::function<int(int fd)> fsync;
  std::function<int(int fd, uid_t owner, gid_t group)> fchown;
  std::function<int(int fd, mode_t mode)> fchmod;
  std::function<uid_t()> geteuid;

  static ReplaceFileCalls system();
};
// The calls in use, the system's unless a test put others in their place.
ReplaceFileCalls& replace_file_calls();

// Writes all of `bytes` to `fd`, retrying short writes.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> bytes);

// "<message> (os error <code>)", the wording of the system's failures here.
std::string os_error_text(int code);

}  // namespace ravo
