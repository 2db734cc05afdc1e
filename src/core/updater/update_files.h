// Where updates live on disk ("update" in the program's per-user directory: "update.zip" and
// the unpacked "payload") and the test "is this update already downloaded".
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "updater/manifest.h"

namespace ravo::updater {
namespace fs = std::filesystem;

fs::path update_dir();
fs::path archive_path();  // update.zip in update_dir()
fs::path payload_dir();   // payload in update_dir()
// The offer's signed statement kept beside the archive ("update.zip.sig"), checked again
// before installing.
fs::path signature_path(const fs::path& archive);

// The statement and its signature as the manifest carried them (Base64 each).
struct KeptStatement {
  std::string statement;
  std::string signature;
  bool operator==(const KeptStatement&) const = default;
};
// "update.zip.sig" holds the two, one a line.
std::string kept_statement_text(const KeptStatement& kept);
// The statement kept for `archive`; none when there is none or the file is not two lines.
std::optional<KeptStatement> read_kept_statement(const fs::path& archive);
// Removes the archive and its kept statement; failures are ignored.
void remove_archive(const fs::path& archive);

// Lower-case hexadecimal MD5 of a whole file, read in pieces; the error is the system's text.
std::expected<std::string, std::string> file_md5_hex(const fs::path& path);
// Lower-case hexadecimal SHA-256 of everything an open file holds, read from its start with
// pread (the descriptor's offset is left alone); the error is the system's text.
std::expected<std::string, std::string> fd_sha256_hex(int fd);

// The expected digest (trimmed) and a computed one name the same bytes: equal length, ASCII
// letter case ignored.
bool md5_matches(std::string_view expected, std::string_view computed);

// The archive path when "update.zip" at `archive` holds exactly the offered update (its MD5,
// and the offer's signed statement kept beside it); none when it is missing or holds something else;
// an error when it exists but cannot be read.
std::expected<std::optional<fs::path>, std::string> is_update_downloaded(const UpdateInfo& info,
                                                                         const fs::path& archive);
inline std::expected<std::optional<fs::path>, std::string> is_update_downloaded(const UpdateInfo& info) {
  return is_update_downloaded(info, archive_path());
}

}  // namespace ravo::updater
