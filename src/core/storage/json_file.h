// Reading and writing the program's JSON files: strict UTF-8, duplicate keys and deep nesting
// refused, pretty printed with a two-space indent and no final newline, replaced atomically,
// and a record file that is there but cannot be read is never overwritten.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "dispatch/json.h"

namespace ravo::json_file {
namespace fs = std::filesystem;

// The whole file as UTF-8 text; an I/O error or invalid UTF-8 gives the error's text. Anything
// but a regular file (a FIFO, a device) is refused without waiting on it.
std::expected<std::string, std::string> read_text(const fs::path& path);

// Parses text, refusing a key given twice in one object ("duplicate field `key`") and arrays or
// objects nested deeper than kMaxJsonDepth. The error carries the reader's wording with line
// and column.
std::expected<Json, std::string> parse(const std::string& text);

// Two-space indent, a blank after each colon, no newline after the final brace.
std::string pretty(const Json& value);

// Writes the bytes to a temporary file beside `path` with `mode`, then gives it the name `path`,
// so a reader never sees half a file. The final file has exactly `mode`. The temporary file has
// no name while it is written (where the file system allows), so a process killed half-way
// leaves nothing behind; named ones that dead processes left beside `path` are removed.
std::expected<void, std::string> write_atomic(const fs::path& path, const std::string& bytes, mode_t mode);

// Says why a parsed file is not a record of its kind, or nothing when it is one.
using RecordCheck = std::function<std::expected<void, std::string>(const Json&)>;

// write_atomic for a record file the program keeps, so that a save never loses an old file it
// could not read: when `path` exists but cannot be read (permissions, I/O, no file descriptors
// left) nothing is written and the read error is returned; when it reads but is not a record
// (not UTF-8, not JSON, or refused by `check`) it is first kept as "<name>.corrupt-<UTC time>"
// beside it, and a warning names the copy.
std::expected<void, std::string> save_record(const fs::path& path, const std::string& bytes, mode_t mode,
                                             const RecordCheck& check);

// Faults a test puts into the operations above; the program never sets them.
struct TestHooks {
  // An errno value with which reads of the file fail once it is open (as an I/O error would);
  // 0 reads normally.
  std::function<int(const fs::path&)> read_error;
  // Runs when the new content is on disk, just before it takes the file's name.
  std::function<void()> before_replace;
  // False: temporary files are named from the start, as on file systems without unnamed ones.
  bool unnamed_temporary = true;
};

// Installs hooks while it lives; one at a time.
class ScopedTestHooks {
 public:
  explicit ScopedTestHooks(TestHooks hooks);
  ~ScopedTestHooks();
  ScopedTestHooks(const ScopedTestHooks&) = delete;
  ScopedTestHooks& operator=(const ScopedTestHooks&) = delete;
};

}  // namespace ravo::json_file
