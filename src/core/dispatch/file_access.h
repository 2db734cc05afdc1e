// Which files the pages may touch. A page reads and writes only inside the capture directory
// or at a path the user picked in a save dialog during this run; local URLs serve the capture
// directory alone; the file paths a page hands to core commands obey the same rule. Free of Qt.
//
// Paths are judged as the system would walk them, not by a guess at where they lead: ".."
// is refused outright, and below the capture directory no component may be a symbolic link.
// Files are opened through openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel
// has it, else one component at a time with O_NOFOLLOW, so a link swapped in after a check is
// not followed either. Links in the capture directory's own path (a linked home) are allowed:
// that place is the system's choice, not the page's.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace ravo {
namespace fs = std::filesystem;

struct OpenError {
  enum class Kind {
    denied,  // outside the allowed places, or through a link: `message` is the refusal
    system,  // the system's own failure (no such file, permission): `code` is its errno
  };
  Kind kind;
  int code = 0;
  std::string message;
};

// How to walk below a directory; `per_component` is the portable road, also taken where the
// kernel lacks openat2 (tests take both).
enum class Walk { automatic, per_component };

// Opens `relative` (no "..", no leading "/") below the directory `dir_fd` without following a
// symbolic link anywhere on the way, the last component included. `flags` are open(2) flags.
std::expected<UniqueFd, OpenError> open_beneath(int dir_fd, const fs::path& relative, int flags,
                                                mode_t mode = 0644, Walk walk = Walk::automatic);

class FileAccess {
 public:
  using DirSource = std::function<fs::path()>;
  enum class Scope { capture_dir, capture_dir_or_picked };

  // `capture_dir` is asked on every check: tests and the user's environment may move it.
  explicit FileAccess(DirSource capture_dir);

  // Opens `path` for a page. The refusal reads "Access denied: <path> is outside the allowed
  // folders" (or "... is not an absolute path"). Pass O_NONBLOCK to keep a FIFO from
  // blocking the open; O_NOFOLLOW and O_CLOEXEC are added.
  std::expected<UniqueFd, OpenError> open(std::string_view path, int flags, Scope scope,
                                          mode_t mode = 0644) const;

  // The folder holding `path`, opened by the same rule (no link below the capture directory,
  // the folder itself included), and the last component's name: for writing the file by
  // replacing that name (platform/replace_file.h). What the name holds now is not looked at.
  struct Parent {
    UniqueFd dir;
    std::string name;
  };
  std::expected<Parent, OpenError> open_parent(std::string_view path, Scope scope) const;

  // For paths handed on by name (to core commands, to a drag): the refusal text when `path`
  // breaks the rule. A path that does not exist passes (there is nothing to reach through it);
  // the one who opens it reports that.
  std::expected<void, std::string> check(std::string_view path, Scope scope = Scope::capture_dir_or_picked) const;

  // A path the user chose in a save dialog: from now on it may be opened.
  void allow_picked(const fs::path& path);

 private:
  // Where `path` lies by the rule: a picked file (`picked` set, `normal` its absolute form) or a
  // place below the capture directory (`root` as opened, `relative` below it).
  struct Place {
    bool picked = false;
    fs::path normal;
    fs::path root;
    fs::path relative;
  };
  std::expected<Place, OpenError> place(std::string_view path, Scope scope) const;

  DirSource capture_dir_;
  mutable std::mutex mutex_;
  std::set<fs::path> picked_;
};

}  // namespace ravo
