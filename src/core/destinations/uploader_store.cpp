#include "destinations/uploader_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>

#include "app/logger.h"
#include "app/paths.h"
#include "platform/replace_file.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;

auto logger() { return logging::get("ravo::destinations::uploaders"); }

// Published uploaders are a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t kMaxUploaderBytes = 1024 * 1024;
constexpr std::size_t kMaxNameBytes = 120;
constexpr const char* kExtension = ".sxcu";

std::expected<std::string, std::string> read_text(const fs::path& path) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) return std::unexpected("Cannot read " + paths::to_text(path) + ": " + error.message());
  if (size > kMaxUploaderBytes)
    return std::unexpected("Not a custom uploader: " + paths::to_text(path) + " is too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("Cannot read " + paths::to_text(path));
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

UploaderStore UploaderStore::in_program_dir() { return UploaderStore(paths::program_dir() / "uploaders"); }

std::string UploaderStore::file_name_for(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    const bool unsafe = byte < 0x20 || byte == 0x7F || c == '/' || c == '\\' || c == ':' || c == '*' ||
                        c == '?' || c == '"' || c == '<' || c == '>' || c == '|';
    safe += unsafe ? '_' : c;
  }
  // No hidden file, no "." or "..": leading dots and spaces go.
  safe.erase(0, std::min(safe.size(), safe.find_first_not_of(". ")));
  while (!safe.empty() && (safe.back() == ' ' || safe.back() == '.')) safe.pop_back();
  if (safe.size() > kMaxNameBytes) {
    safe.resize(kMaxNameBytes);
    // Never end inside a UTF-8 sequence: a last character cut short goes whole.
    std::size_t start = safe.size();
    while (start > 0 && (static_cast<unsigned char>(safe[start - 1]) & 0xC0) == 0x80) --start;
    if (start > 0) {
      const auto lead = static_cast<unsigned char>(safe[start - 1]);
      const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (safe.size() - (start - 1) < length) safe.resize(start - 1);
    }
  }
  if (safe.empty()) safe = "uploader";
  return safe + kExtension;
}

std::vector<CustomUploader> UploaderStore::list() const {
  std::vector<CustomUploader> uploaders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path().extension() != kExtension || !entry.is_regular_file()) continue;
    auto text = read_text(entry.path());
    std::expected<CustomUploader, std::string> uploader =
        text ? read_custom_uploader(*text) : std::unexpected(text.error());
    if (!uploader) {
      logger()->warn("Skipping custom uploader {}: {}", paths::debug_quoted(entry.path()), uploader.error());
      continue;
    }
    uploaders.push_back(std::move(*uploader));
  }
  std::sort(uploaders.begin(), uploaders.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return uploaders;
}

std::expected<CustomUploader, std::string> UploaderStore::add(const std::string& text) const {
  if (text.size() > kMaxUploaderBytes) return std::unexpected("Not a custom uploader: the file is too large");
  auto uploader = read_custom_uploader(text);
  if (!uploader) return uploader;
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return std::unexpected("Cannot create " + paths::to_text(folder_) + ": " + error.message());
  fs::permissions(folder_, fs::perms::owner_all, error);
  const fs::path target = folder_ / file_name_for(uploader->name);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto written = replace_file(target, std::span(bytes, text.size()), 0600); !written) {
    return std::unexpected("Cannot keep the uploader in " + paths::to_text(target) + ": " + written.error());
  }
  // replace_file keeps an older file's mode; a key-holding file is the user's alone whatever
  // that was.
  if (::chmod(target.c_str(), 0600) != 0) {
    std::error_code ignored;
    fs::remove(target, ignored);
    return std::unexpected("Cannot make " + paths::to_text(target) + " private: " + os_error_text(errno));
  }
  logger()->info("Custom uploader {} kept in {}", uploader->name, paths::debug_quoted(target));
  return uploader;
}

std::expected<CustomUploader, std::string> UploaderStore::add_file(const fs::path& path) const {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  return add(*text);
}

std::expected<CustomUploader, std::string> UploaderStore::find(const std::string& name) const {
  for (auto& uploader : list()) {
    if (uploader.name == name) return std::move(uploader);
  }
  return std::unexpected("No custom uploader named " + name);
}

std::expected<void, std::string> UploaderStore::remove(const std::string& name) const {
  if (auto found = find(name); !found) return std::unexpected(found.error());
  const fs::path target = folder_ / file_name_for(name);
  std::error_code error;
  if (!fs::remove(target, error)) {
    return std::unexpected("Cannot remove the uploader " + name +
                           (error ? ": " + error.message() : std::string()));
  }
  logger()->info("Custom uploader {} removed", name);
  return {};
}

}  // namespace ravo
