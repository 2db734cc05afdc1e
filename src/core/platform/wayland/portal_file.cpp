/*
 * Reads an image the portal has left on disk and removes it afterwards if it lies in a temporary
 * directory. take_portal_file makes its checks on the open descriptor, so they hold for the very
 * file that is read, and asks in_temporary_dir whether the path may be deleted; temporary_dirs
 * supplies a list for that question.
 */
#include "platform/wayland/portal_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/process.h"

namespace ravo::portal {
namespace fs = std::filesystem;

std::vector<fs::path> temporary_dirs() {
  std::vector<fs::path> dirs;
  for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
    const char* value = std::getenv(name);
    // A relative value is skipped, since it would depend on the working directory.
    if (value != nullptr && value[0] == '/') dirs.emplace_back(value);
  }
  dirs.emplace_back("/tmp");
  dirs.emplace_back("/var/tmp");
  return dirs;
}

bool in_temporary_dir(const fs::path& file, const std::vector<fs::path>& dirs) {
  std::error_code error;
  const fs::path folder = fs::weakly_canonical(file.parent_path(), error);
  if (error) return false;
  for (const fs::path& dir : dirs) {
    const fs::path resolved = fs::weakly_canonical(dir, error);
    // A directory that resolves to the root is ignored, as it would make every file temporary.
    if (error || resolved.empty() || resolved == resolved.root_path()) continue;
    // Compares whole path parts: "/tmp" contains "/tmp/shots" but not "/tmpx/shots".
    auto [mismatch, rest] = std::mismatch(resolved.begin(), resolved.end(), folder.begin(), folder.end());
    // A trailing separator leaves an empty last part.
    if (mismatch == resolved.end() || (std::next(mismatch) == resolved.end() && mismatch->empty()))
      return true;
  }
  return false;
}

std::expected<ImageFile, std::string> take_portal_file(const fs::path& path, uid_t owner,
                                                       const std::vector<fs::path>& temporary) {
  // O_NONBLOCK: a FIFO put in its place must not hold the capture up.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
  if (!fd) return std::unexpected(std::string(std::strerror(errno)));
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0) return std::unexpected(std::string(std::strerror(errno)));
  if (!S_ISREG(opened.st_mode)) return std::unexpected(std::string("not a regular file"));
  if (opened.st_uid != owner) return std::unexpected(std::string("the file belongs to another user"));
  auto image = read_image_file(fd.get(), ImageFormat::png);
  if (in_temporary_dir(path, temporary)) {
    // Only the file that was read: one put at the path since then is not ours to remove.
    struct stat now {};
    // The descriptor is still open, so its inode number cannot have passed to a new file. The
    // removal happens even when reading the image failed.
    if (::lstat(path.c_str(), &now) == 0 && now.st_dev == opened.st_dev && now.st_ino == opened.st_ino) {
      ::unlink(path.c_str());
    }
  }
  return image;
}

}  // namespace ravo::portal
