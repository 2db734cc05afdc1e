// Unpacks a downloaded ZIP archive into a folder. Entry names come from the archive, so each
// is reduced to a relative path before use: no entry can write outside the folder, whatever
// "..", absolute or backslash form its name takes. Symbolic-link entries are skipped.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ravo::recording {

enum class ExtractFailure {
  open_file,     // the archive file cannot be opened
  read_archive,  // the file is not a readable ZIP archive
  unpack,        // an entry cannot be read or written
};

// The entry's path below the folder: separators '/' and '\', without empty, "." and ".."
// parts. Nothing when no part is left (the entry names the folder itself).
std::optional<std::filesystem::path> contained_entry_path(std::string_view entry_name);

// Writes every entry of `archive` below `folder` (which must exist), keeping the entries'
// permission bits (without set-id bits) when the archive records them.
std::expected<void, ExtractFailure> extract_zip(const std::filesystem::path& archive,
                                                const std::filesystem::path& folder);

}  // namespace ravo::recording
