// Which files the pages may touch. A page reads and writes only inside the capture directory
// or at a path the user picked in a save dialog during this run; local URLs serve the capture
// directory alone. Paths are judged by where they really lead (symbolic links and ".." are
// resolved first), so no spelling of a path gets out of those places. Free of Qt.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace ravo {
namespace fs = std::filesystem;

class FileAccess {
 public:
  using DirSource = std::function<fs::path()>;

  // `capture_dir` is asked on every check: tests and the user's environment may move it.
  explicit FileAccess(DirSource capture_dir);

  // The real location to open for `path`, or the refusal to show the page: "Access denied:
  // <path> is outside the allowed folders". The file need not exist (a write creates it),
  // but its folder must.
  std::expected<fs::path, std::string> resolve(std::string_view path) const;

  // Like resolve, but only the capture directory counts: the rule for local-file URLs.
  std::expected<fs::path, std::string> resolve_in_capture_dir(std::string_view path) const;

  // A path the user chose in a save dialog: from now on `resolve` lets it through.
  void allow_picked(const fs::path& path);

 private:
  std::expected<fs::path, std::string> real_location(std::string_view path) const;
  bool inside_capture_dir(const fs::path& real) const;

  DirSource capture_dir_;
  mutable std::mutex mutex_;
  std::set<fs::path> picked_;
};

// Whole-file I/O at a location `resolve` gave. Failures carry the system's reason.
std::expected<std::string, std::string> read_whole_file(const fs::path& path);
std::expected<void, std::string> write_whole_file(const fs::path& path, std::string_view bytes);

}  // namespace ravo
