/*
 * Unpacks a ZIP archive entry by entry with libzip. Each name is first reduced to a path below the
 * folder, then the recorded Unix mode decides whether the entry is skipped as a link, made as a
 * directory or written as a file. The first entry that fails ends the run, and what was written
 * before it stays on disk.
 */
#include "recording/zip_extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "platform/process.h"

namespace ravo::recording {
namespace {

namespace fs = std::filesystem;

// zip_discard closes without writing anything back, which suits an archive that is only read.
struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Entry = std::unique_ptr<zip_file_t, EntryCloser>;

constexpr mode_t kDefaultFileMode = 0644;

// The Unix mode the archive recorded for an entry, when it recorded one.
std::optional<mode_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t system = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return std::nullopt;
  if (system != ZIP_OPSYS_UNIX) return std::nullopt;
  // The Unix mode sits in the upper 16 bits of the attributes: 0x81ED0000 gives 0x81ED, octal
  // 100755, a regular file with rwxr-xr-x. A mode of 0 counts as not recorded, so the caller's
  // default applies.
  const mode_t mode = static_cast<mode_t>(attributes >> 16);
  return mode == 0 ? std::nullopt : std::optional<mode_t>(mode);
}

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop advances by what was taken; a signal
    // before any byte was written only means trying again.
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

bool extract_file(zip_t* archive, zip_uint64_t index, const fs::path& target, mode_t mode) {
  Entry entry(zip_fopen_index(archive, index, 0));
  if (!entry) return false;
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  if (error) return false;
  // O_NOFOLLOW: an entry never writes through a link, even one that an earlier entry's name
  // happened to collide with.
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return false;
  char buffer[1 << 16];
  while (true) {
    const zip_int64_t got = zip_fread(entry.get(), buffer, sizeof buffer);
    if (got < 0) return false;
    if (got == 0) break;
    if (!write_all(out.get(), buffer, static_cast<std::size_t>(got))) return false;
  }
  // The mode is set after the content and through the descriptor, so the umask does not trim it
  // and a read-only mode cannot get in the way of the writing.
  if (::fchmod(out.get(), mode & 0777) != 0) return false;
  // Closed by hand because a late write error may surface only here; release keeps the destructor
  // from closing the descriptor a second time.
  return ::close(out.release()) == 0;
}

}  // namespace

// Parts are dropped, not resolved: "/../a\b//c" gives "a/b/c", and "a/../b" gives "a/b" rather
// than "b".
std::optional<fs::path> contained_entry_path(std::string_view entry_name) {
  fs::path result;
  std::size_t start = 0;
  // start equals the size after a trailing separator; that last round sees an empty part and
  // leaves the loop.
  while (start <= entry_name.size()) {
    const std::size_t end = entry_name.find_first_of("/\\", start);
    const std::string_view part =
        entry_name.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!part.empty() && part != "." && part != "..") result /= std::string(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

std::expected<void, ExtractFailure> extract_zip(const fs::path& archive_path, const fs::path& folder) {
  UniqueFd file(::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC));
  // This descriptor is not read from: opening it tells a file that cannot be opened from one that
  // libzip rejects, since zip_open opens the path by itself.
  if (!file) return std::unexpected(ExtractFailure::open_file);
  int error = 0;
  Archive archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error));
  if (!archive) return std::unexpected(ExtractFailure::read_archive);

  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  if (count < 0) return std::unexpected(ExtractFailure::read_archive);
  for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
    const char* name = zip_get_name(archive.get(), index, 0);
    if (name == nullptr) return std::unexpected(ExtractFailure::unpack);
    const auto relative = contained_entry_path(name);
    if (!relative) continue;
    const std::optional<mode_t> mode = unix_mode(archive.get(), index);
    if (mode && S_ISLNK(*mode)) continue;
    const std::string_view text(name);
    // The raw name is tested because the reduced path has lost its trailing separator. The
    // recorded mode also catches directories named without one.
    const bool directory = text.ends_with('/') || text.ends_with('\\') || (mode && S_ISDIR(*mode));
    const fs::path target = folder / *relative;
    if (directory) {
      std::error_code failed;
      fs::create_directories(target, failed);
      if (failed) return std::unexpected(ExtractFailure::unpack);
      continue;
    }
    if (!extract_file(archive.get(), index, target, mode.value_or(kDefaultFileMode) & 0777)) {
      return std::unexpected(ExtractFailure::unpack);
    }
  }
  return {};
}

}  // namespace ravo::recording
