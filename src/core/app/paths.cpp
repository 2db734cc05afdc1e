#include "app/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/product.h"
#include "app/utf8.h"

namespace ravo::paths {
namespace {

std::optional<fs::path> env_path(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  fs::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

std::optional<fs::path> xdg_dir(const char* variable, const char* home_relative) {
  if (auto dir = env_path(variable)) return dir;
  if (auto home = env_path("HOME")) return *home / home_relative;
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> user_config_dir() { return xdg_dir("XDG_CONFIG_HOME", ".config"); }
std::optional<fs::path> user_cache_dir() { return xdg_dir("XDG_CACHE_HOME", ".cache"); }

fs::path program_dir() {
  fs::path dir = user_config_dir().value_or(fs::path(".")) / "ravo";
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  return dir;
}

fs::path capture_dir() { return user_cache_dir().value_or(fs::path("/tmp")) / "ravo"; }

std::optional<fs::path> app_data_dir() {
  auto base = xdg_dir("XDG_DATA_HOME", ".local/share");
  if (!base) return std::nullopt;
  return *base / product::kIdentifier;
}

std::optional<fs::path> app_log_dir() {
  auto data = app_data_dir();
  if (!data) return std::nullopt;
  return *data / "logs";
}

std::string to_text(const fs::path& path) { return utf8::lossy(path.native()); }

std::string debug_quoted(const fs::path& path) {
  std::string text = to_text(path);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace ravo::paths
