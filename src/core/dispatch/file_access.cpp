/*
 * Turns a path given as text into an open descriptor, or into a refusal. Each public call first
 * has the path judged by its components alone, giving either a picked file or a root plus the part
 * below it. The root is then opened, and the rest is walked from that descriptor, so the judged
 * text and the opened file cannot part ways through a link. Picked paths are the only state that
 * changes after construction, and a mutex guards them. Refusals carry a text, system failures an
 * errno.
 */
#include "dispatch/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

#include <cerrno>
#include <optional>
#include <vector>

namespace ravo {
namespace {

std::string denied_text(std::string_view path) {
  return "Access denied: " + std::string(path) + " is outside the allowed folders";
}

OpenError denied(std::string_view path) { return {OpenError::Kind::denied, 0, denied_text(path)}; }
OpenError system_error(int code) { return {OpenError::Kind::system, code, {}}; }

// A link met where none may be: O_NOFOLLOW answers ELOOP for a last component, O_DIRECTORY
// ENOTDIR for a link to a directory on the way; openat2 answers ELOOP or EXDEV.
bool is_link_refusal(int code) { return code == ELOOP || code == EXDEV || code == ENOTDIR; }

// The components of an absolute path without "." ; nullopt when one is "..".
std::optional<std::vector<std::string>> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const fs::path& part : path.relative_path()) {
    const std::string& name = part.native();
    // A trailing slash iterates as an empty last component, so "/a/./b/" gives a and b.
    if (name.empty() || name == ".") continue;
    if (name == "..") return std::nullopt;
    out.push_back(name);
  }
  return out;
}

fs::path join(const std::vector<std::string>& parts, std::size_t from, fs::path base) {
  for (std::size_t i = from; i < parts.size(); ++i) base /= parts[i];
  return base;
}

// The part of `parts` below `root` (both absolute), or nullopt when they are not below it.
std::optional<fs::path> below(const std::vector<std::string>& parts, const fs::path& root) {
  auto root_parts = components(root);
  // Equal length is refused too, so the root itself does not count as below itself. Comparing
  // whole components keeps a sibling out: with root /home/u/shots, the path /home/u/shots/a/b.png
  // gives a/b.png, while /home/u/shots2/b.png fails at the third component.
  if (!root_parts || root_parts->size() >= parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < root_parts->size(); ++i) {
    if ((*root_parts)[i] != parts[i]) return std::nullopt;
  }
  return join(parts, root_parts->size(), fs::path());
}

#if defined(__linux__) && defined(SYS_openat2)
// Unavailable: an old kernel, or a sandbox that filters the call.
bool openat2_missing(int code) { return code == ENOSYS || code == EPERM || code == E2BIG; }
#endif

// Opens each folder relative to the descriptor of the one before, so renaming a folder already
// passed cannot redirect the walk. For a/b/c.png the loop opens a and b, and only c.png gets the
// caller's flags and mode.
std::expected<UniqueFd, OpenError> open_per_component(int dir_fd, const fs::path& relative, int flags,
                                                      mode_t mode) {
  std::vector<std::string> parts;
  for (const fs::path& part : relative) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == ".." || name == "/") return std::unexpected(system_error(EINVAL));
    parts.push_back(name);
  }
  if (parts.empty()) return std::unexpected(system_error(EINVAL));
  UniqueFd current;
  int at = dir_fd;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
#ifdef O_PATH
    // O_PATH needs no read permission on the folder itself, so one that may be searched but not
    // listed can still be passed through.
    const int dir_flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
    const int dir_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif
    UniqueFd next(::openat(at, parts[i].c_str(), dir_flags));
    if (!next) return std::unexpected(system_error(errno));
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return std::unexpected(system_error(errno));
    if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error(ENOTDIR));
    current = std::move(next);
    // The folder that `at` refers to must stay owned here until the next component has been opened
    // from it.
    at = current.get();
  }
  UniqueFd file(::openat(at, parts.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!file) return std::unexpected(system_error(errno));
  return file;
}

}  // namespace

std::expected<UniqueFd, OpenError> open_beneath(int dir_fd, const fs::path& relative, int flags, mode_t mode,
                                                Walk walk) {
  if (relative.empty() || relative.is_absolute()) return std::unexpected(system_error(EINVAL));
  // Both ways of walking return through this lambda, so the translation of link errors below
  // covers either one.
  auto opened = [&]() -> std::expected<UniqueFd, OpenError> {
#if defined(__linux__) && defined(SYS_openat2)
    if (walk == Walk::automatic) {
      open_how how{};
      how.flags = static_cast<std::uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
      // O_TMPFILE includes the O_DIRECTORY bit, so it is tested as a whole: a mode given with a
      // plain directory open makes openat2 refuse it.
      const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
      how.mode = creates ? mode : 0;
      how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      long fd;
      // A signal or a rename racing with the walk ends the call without an answer about the path,
      // so it is asked again.
      do {
        fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
      } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
      if (fd >= 0) return UniqueFd(static_cast<int>(fd));
      // Only errors that can mean the call is unavailable lead on to the walk by component; if
      // EPERM was about the file after all, that walk meets the file again and reports its own
      // error.
      if (!openat2_missing(errno)) return std::unexpected(system_error(errno));
    }
#endif
    (void)walk;
    return open_per_component(dir_fd, relative, flags, mode);
  }();
  // The message stays empty because only the relative part is known here; open and open_parent
  // supply the text with the full path.
  if (!opened && opened.error().kind == OpenError::Kind::system && is_link_refusal(opened.error().code)) {
    // Told apart from "no such file" so that callers refuse rather than report.
    return std::unexpected(OpenError{OpenError::Kind::denied, opened.error().code, {}});
  }
  return opened;
}

FileAccess::FileAccess(DirSource capture_dir) : capture_dir_(std::move(capture_dir)) {}

std::expected<FileAccess::Place, OpenError> FileAccess::place(std::string_view path, Scope scope) const {
  // A NUL would cut the name short at open(), so the file opened would not be the one judged.
  if (path.empty() || path.find('\0') != std::string_view::npos) return std::unexpected(denied(path));
  const fs::path given{std::string(path)};
  if (!given.is_absolute()) {
    return std::unexpected(
        OpenError{OpenError::Kind::denied, 0, "Access denied: " + std::string(path) + " is not an absolute path"});
  }
  auto parts = components(given);
  if (!parts || parts->empty()) return std::unexpected(denied(path));
  Place place;
  // Rebuilt from the components, so "/a/./b.png" and "/a/b.png" become the same key for the lookup
  // in picked_.
  place.normal = join(*parts, 0, fs::path("/"));

  if (scope == Scope::capture_dir_or_picked) {
    std::lock_guard lock(mutex_);
    if (picked_.contains(place.normal)) {
      place.picked = true;
      return place;
    }
  }

  // Asked after the lock above has been released, so the callback never runs while mutex_ is held.
  const fs::path root = capture_dir_();
  std::optional<fs::path> relative;
  place.root = root;
  if (root.is_absolute()) relative = below(*parts, root);
  if (!relative) {
    // The same place spelled through its real location.
    std::error_code error;
    // With the capture directory given as /home/u/shots and /home/u a link to /data/u, the path
    // /data/u/shots/a.png fails the first comparison, then matches the resolved root and leaves
    // a.png.
    fs::path real_root = fs::weakly_canonical(root, error);
    if (!error) {
      relative = below(*parts, real_root);
      place.root = real_root;
    }
  }
  if (!relative) return std::unexpected(denied(path));
  place.relative = *relative;
  return place;
}

std::expected<UniqueFd, OpenError> FileAccess::open(std::string_view path, int flags, Scope scope,
                                                    mode_t mode) const {
  auto where = place(path, scope);
  if (!where) return std::unexpected(where.error());
  if (where->picked) {
    // The user chose this very file; the folders on the way to it are theirs to arrange.
    UniqueFd fd(::open(where->normal.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
      if (errno == ELOOP) return std::unexpected(denied(path));
      return std::unexpected(system_error(errno));
    }
    return fd;
  }
  UniqueFd root_fd(::open(where->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::unexpected(system_error(errno));
  auto opened = open_beneath(root_fd.get(), where->relative, flags, mode);
  if (!opened && opened.error().kind == OpenError::Kind::denied) return std::unexpected(denied(path));
  return opened;
}

std::expected<FileAccess::Parent, OpenError> FileAccess::open_parent(std::string_view path, Scope scope) const {
  auto where = place(path, scope);
  if (!where) return std::unexpected(where.error());
  if (where->picked) {
    // Without O_NOFOLLOW, since links in the folders leading to a picked file are accepted, as in
    // open.
    UniqueFd dir(::open(where->normal.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return std::unexpected(system_error(errno));
    return Parent{std::move(dir), where->normal.filename().string()};
  }
  UniqueFd root_fd(::open(where->root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return std::unexpected(system_error(errno));
  const fs::path folder = where->relative.parent_path();
  // A file directly in the root has no folder part, and open_beneath rejects an empty path, so the
  // root's own descriptor is handed over.
  if (folder.empty()) return Parent{std::move(root_fd), where->relative.filename().string()};
  auto dir = open_beneath(root_fd.get(), folder, O_RDONLY | O_DIRECTORY, 0);
  if (!dir) {
    if (dir.error().kind == OpenError::Kind::denied) return std::unexpected(denied(path));
    return std::unexpected(dir.error());
  }
  return Parent{std::move(*dir), where->relative.filename().string()};
}

std::expected<void, std::string> FileAccess::check(std::string_view path, Scope scope) const {
  // Found out by really opening the path: O_NONBLOCK keeps a FIFO without a writer from stalling
  // the check, and O_NOCTTY keeps a terminal from becoming the controlling one.
  auto opened = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, scope);
  if (!opened && opened.error().kind == OpenError::Kind::denied) return std::unexpected(opened.error().message);
  return {};
}

void FileAccess::allow_picked(const fs::path& path) {
  // Relative paths, "/" and paths with ".." are ignored silently; the rest are stored in the form
  // that place looks up.
  auto parts = path.is_absolute() ? components(path) : std::nullopt;
  if (!parts || parts->empty()) return;
  std::lock_guard lock(mutex_);
  picked_.insert(join(*parts, 0, fs::path("/")));
}

}  // namespace ravo
