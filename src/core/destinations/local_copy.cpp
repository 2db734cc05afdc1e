#include "destinations/local_copy.h"

#include <cstdlib>
#include <fstream>

#include "api/file_kinds.h"

namespace ravo {
namespace fs = std::filesystem;
namespace {

fs::path home() {
  const char* value = std::getenv("HOME");
  return fs::path(value != nullptr && *value != '\0' ? value : "/");
}

// The value of one `XDG_X_DIR="$HOME/Folder"` line: only "$HOME/…" or an absolute path count,
// as the file's own rules say.
std::optional<fs::path> read_user_dirs(const fs::path& file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  std::optional<fs::path> found;
  while (std::getline(in, line)) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] == '#') continue;
    if (line.compare(start, key.size() + 1, key + "=") != 0) continue;
    std::string value = line.substr(start + key.size() + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
      value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME")) {
      const std::string rest = value.substr(5);
      if (!rest.empty() && rest.front() != '/') continue;
      found = rest.empty() ? home() : home() / rest.substr(1);
    } else if (value.starts_with("/")) {
      found = fs::path(value);
    }
  }
  return found;
}

}  // namespace

fs::path user_dir(const std::string& xdg_name, const std::string& fallback) {
  const std::string key = "XDG_" + xdg_name + "_DIR";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const fs::path config_dir = config != nullptr && *config == '/' ? fs::path(config) : home() / ".config";
  if (auto from_file = read_user_dirs(config_dir / "user-dirs.dirs", key)) return *from_file;
  if (const char* env = std::getenv(key.c_str()); env != nullptr && *env == '/') return fs::path(env);
  return home() / fallback;
}

std::expected<fs::path, std::string> keep_local_copy(const fs::path& file) {
  const std::string kind = detect_file_type(file);
  if (kind != "image" && kind != "video") return fs::path();
  const fs::path folder =
      (kind == "video" ? user_dir("VIDEOS", "Videos") : user_dir("PICTURES", "Pictures")) / "Ravo";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(error.message() + ": " + folder.string());
  const std::string stem = file.stem().string();
  const std::string extension = file.extension().string();
  for (int number = 1; number < 10000; ++number) {
    const fs::path target = folder / (number == 1 ? file.filename().string()
                                                  : stem + " (" + std::to_string(number) + ")" + extension);
    // copy_file without overwrite fails on an existing name, so a taken name is never replaced
    // even when another copy claims it between the check and the copy.
    if (fs::copy_file(file, target, fs::copy_options::none, error)) return target;
    if (error != std::errc::file_exists) return std::unexpected(error.message() + ": " + target.string());
    error.clear();
  }
  return std::unexpected("No free name for a copy of " + file.filename().string() + " in " + folder.string());
}

}  // namespace ravo
