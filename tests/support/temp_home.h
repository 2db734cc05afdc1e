// A temporary HOME with XDG_* folders inside it, so tests never touch the real user's files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ravo::testing {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path config_dir() const { return root_ / "config" / "ravo"; }
  std::filesystem::path cache_dir() const { return root_ / "cache" / "ravo"; }

 private:
  std::filesystem::path root_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& content);

// The permission bits of `path` itself (a link is not followed); a missing file fails the test.
mode_t mode_of(const std::filesystem::path& path);
// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// Sets the process's umask for one scope.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

}  // namespace ravo::testing
