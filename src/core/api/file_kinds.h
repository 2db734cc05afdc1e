// What an uploaded file is, judged by its name's extension: the MIME type announced to the
// service and the kind ("image", "video", "file") kept in the upload history.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ravo {

// The text after the last dot of the path's last component, lower-cased; none when the
// name has no dot, when its only dot is its first character, or when it is not valid UTF-8.
std::optional<std::string> lower_extension(const std::filesystem::path& path);

// "image/png" and the like; "application/octet-stream" for anything not in the table.
std::string detect_mime_type(const std::filesystem::path& path);

// "image", "video" or "file".
std::string detect_file_type(const std::filesystem::path& path);

}  // namespace ravo
