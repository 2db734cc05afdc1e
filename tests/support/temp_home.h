// A temporary HOME with XDG_* folders inside it, so tests never touch the real user's files.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace ravo::testing
