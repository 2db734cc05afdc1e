// Unpacking a downloaded ZIP archive (an update, an FFmpeg build) into a new folder. The
// archive comes from outside, so it is judged whole before a byte is written: the library's
// consistency checks (local and central headers agree), no two entries sharing bytes, no two
// entries with the same path, no name that is absolute or climbs with "..", no link, device or
// pipe, at most `max_entries` entries and `max_bytes` declared. While writing, the bytes that
// really come out are counted against the same limit, and each entry against its own declared
// size: an entry that understates its size is stopped there, before the library would notice
// at its end. Files get the archive's permission bits
// masked by 0755 (0644 when it records none), folders 0755: nothing unpacked is ever writable
// by others or set-id. A failed extraction removes the folder it was creating, so it leaves
// nothing behind.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::archive {

struct ExtractLimits {
  std::uint64_t max_bytes = std::uint64_t{2} << 30;  // 2 GiB written in all
  std::uint64_t max_entries = 10'000;
};

enum class ExtractFailure {
  open_file,          // the archive file cannot be opened
  read_archive,       // not a ZIP archive, or one whose headers disagree
  overlapping,        // two entries share bytes of the archive
  duplicate_name,     // two entries land on the same path
  unsafe_name,        // an absolute name, or one with ".." in it
  unsupported_entry,  // a symbolic link, device or pipe
  too_many_entries,   // more than max_entries
  too_large,          // more than max_bytes, declared or written, or an entry past its declared size
  unpack,             // an entry cannot be read (corrupt data, encrypted) or written
};

struct ExtractError {
  ExtractFailure failure;
  std::string detail;  // for the log, in English: the entry (escaped) and the library's or system's text
};

// Extracts `archive` into `folder`, which must not exist yet; it is created with mode 0755.
std::expected<void, ExtractError> extract_zip(const std::filesystem::path& archive,
                                              const std::filesystem::path& folder,
                                              const ExtractLimits& limits = {});
// The same from an archive already open (a regular file); it is read from its start and never
// opened again by path, so an archive checked through this descriptor is the one unpacked.
std::expected<void, ExtractError> extract_zip(int archive, const std::filesystem::path& folder,
                                              const ExtractLimits& limits = {});

// The entry's path below the folder, with separators '/' and '\' and without empty and "."
// parts; an empty path when nothing is left (the folder itself). None when the name is
// absolute (a leading separator or a drive letter) or has a ".." part.
std::optional<std::filesystem::path> entry_path(std::string_view name);

// A name from an archive as a log can carry it: quoted, control bytes escaped.
std::string quoted_entry_name(std::string_view name);

}  // namespace ravo::archive
