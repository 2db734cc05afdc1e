#include "api/file_kinds.h"

#include <string_view>

#include "text/utf8.h"

namespace ravo {
namespace {

struct Kind {
  std::string_view extension;
  std::string_view mime;
  std::string_view file_type;
};

constexpr Kind kKinds[] = {
    {"png", "image/png", "image"},       {"jpg", "image/jpeg", "image"},
    {"jpeg", "image/jpeg", "image"},     {"gif", "image/gif", "image"},
    {"bmp", "image/bmp", "image"},       {"webp", "image/webp", "image"},
    {"mp4", "video/mp4", "video"},       {"mov", "video/quicktime", "video"},
    {"avi", "video/x-msvideo", "video"}, {"mkv", "video/x-matroska", "video"},
    {"webm", "video/webm", "video"},
};

const Kind* find_kind(const std::filesystem::path& path) {
  auto extension = lower_extension(path);
  if (!extension) return nullptr;
  for (const Kind& kind : kKinds) {
    if (kind.extension == *extension) return &kind;
  }
  return nullptr;
}

}  // namespace

std::optional<std::string> lower_extension(const std::filesystem::path& path) {
  // A trailing separator names the same file as the path without it.
  std::string text = path.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::string name = std::filesystem::path(text).filename().native();
  if (name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  if (!utf8::is_valid(extension)) return std::nullopt;
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return extension;
}

std::string detect_mime_type(const std::filesystem::path& path) {
  const Kind* kind = find_kind(path);
  return kind ? std::string(kind->mime) : "application/octet-stream";
}

std::string detect_file_type(const std::filesystem::path& path) {
  const Kind* kind = find_kind(path);
  return kind ? std::string(kind->file_type) : "file";
}

}  // namespace ravo
