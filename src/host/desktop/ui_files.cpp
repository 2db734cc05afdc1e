/*
 * Picks the folder that holds the web UI and maps request paths to files in it. resolve refuses
 * bad paths by their text first, then builds a candidate under the canonical root and checks where
 * it really lies once links are followed. Paths that name nothing, or a folder, get index.html.
 * mime_type then gives the content type from the file's extension alone.
 */
#include "ui_files.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <ranges>
#include <system_error>

namespace ravo::ui_files {
namespace {

bool is_file(const fs::path& path) {
  std::error_code error;
  // The error_code overload makes a failed lookup return false instead of throwing.
  return fs::is_regular_file(path, error);
}

// True when `path` (canonical) is `dir` (canonical) or lies below it.
bool is_inside(const fs::path& dir, const fs::path& path) {
  // Compares whole path components, not characters: for the folder /srv/ui, /srv/ui/a.js matches
  // to the end of dir, while /srv/ui-old/a.js differs at the last component and is outside.
  auto [dir_end, path_it] = std::ranges::mismatch(dir, path);
  return dir_end == dir.end();
}

// Canonical form of a file that exists; symlinks are followed, so a link that points out of
// the UI folder is caught by is_inside.
std::expected<fs::path, Refusal> inside_or_refused(const fs::path& root, const fs::path& file) {
  std::error_code error;
  fs::path real = fs::canonical(file, error);
  if (error) return std::unexpected(Refusal::not_found);
  if (!is_inside(root, real)) return std::unexpected(Refusal::outside_ui_dir);
  return real;
}

}  // namespace

fs::path ui_dir(const fs::path& executable_dir) {
  // An empty variable counts as unset. A set one wins without a test that the folder exists.
  if (const char* env = std::getenv("RAVO_UI_DIR"); env != nullptr && *env != '\0') return fs::path(env);
  std::error_code error;
  // Installed: <prefix>/bin/ravo with its UI in <prefix>/share/ravo/ui.
  if (fs::path installed = executable_dir.parent_path() / "share" / "ravo" / "ui"; fs::is_directory(installed, error)) {
    return installed;
  }
  if (fs::path beside = executable_dir / "ui"; fs::is_directory(beside, error)) return beside;
  return fs::path(RAVO_SOURCE_UI_DIR);
}

std::expected<fs::path, Refusal> resolve(const fs::path& ui_dir, std::string_view request_path) {
  // The system's file calls stop at the first NUL, so the name opened could differ from the name
  // checked.
  if (request_path.find('\0') != std::string_view::npos) return std::unexpected(Refusal::outside_ui_dir);
  for (auto segment : request_path | std::views::split('/')) {
    // Only a segment that is exactly ".." is refused: "/a..b" passes, but "/a/../b" does not, even
    // though it would stay inside the folder.
    if (std::string_view(segment.begin(), segment.end()) == "..")
      return std::unexpected(Refusal::outside_ui_dir);
  }
  std::error_code error;
  const fs::path root = fs::canonical(ui_dir, error);
  if (error) return std::unexpected(Refusal::not_found);

  // Leading slashes must go, because joining an absolute path with operator/ would discard root.
  std::string_view relative = request_path;
  while (!relative.empty() && relative.front() == '/') relative.remove_prefix(1);
  if (!relative.empty()) {
    const fs::path candidate = root / fs::path(relative);
    // A name that exists in any form (also a dangling or escaping link) is judged as a file,
    // never silently replaced by index.html.
    if (fs::symlink_status(candidate, error).type() != fs::file_type::not_found &&
        !fs::is_directory(candidate, error)) {
      auto real = inside_or_refused(root, candidate);
      if (!real) return real;
      if (is_file(*real)) return real;
      return std::unexpected(Refusal::not_found);
    }
  }
  return inside_or_refused(root, root / "index.html");
}

std::string mime_type(const fs::path& file) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".html", "text/html"},       {".htm", "text/html"},         {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".css", "text/css"},          {".json", "application/json"},
      {".map", "application/json"}, {".svg", "image/svg+xml"},     {".png", "image/png"},
      {".jpg", "image/jpeg"},       {".jpeg", "image/jpeg"},       {".gif", "image/gif"},
      {".webp", "image/webp"},      {".ico", "image/x-icon"},      {".woff", "font/woff"},
      {".woff2", "font/woff2"},     {".ttf", "font/ttf"},          {".otf", "font/otf"},
      {".txt", "text/plain"},       {".wasm", "application/wasm"}, {".mp4", "video/mp4"},
      {".webm", "video/webm"},      {".mp3", "audio/mpeg"},        {".wav", "audio/wav"},
  };
  std::string extension = file.extension().string();
  // The unsigned char parameter matters, since tolower is undefined for negative values other than
  // EOF. "LOGO.PNG" is looked up as ".png"; an unlisted or missing extension gives
  // application/octet-stream.
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) { return std::tolower(c); });
  auto found = types.find(extension);
  return found != types.end() ? found->second : "application/octet-stream";
}

}  // namespace ravo::ui_files
