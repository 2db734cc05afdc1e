// Reading and writing the program's JSON files: strict UTF-8, duplicate keys refused, pretty
// printed with a two-space indent and no final newline, replaced atomically.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>

#include "dispatch/json.h"

namespace ravo::json_file {
namespace fs = std::filesystem;

// The whole file as UTF-8 text; an I/O error or invalid UTF-8 gives the error's text.
std::expected<std::string, std::string> read_text(const fs::path& path);

// Parses text, refusing a key given twice in one object ("duplicate field `key`").
// The error carries the reader's wording with line and column.
std::expected<Json, std::string> parse(const std::string& text);

// Two-space indent, a blank after each colon, no newline after the final brace.
std::string pretty(const Json& value);

// Writes the bytes to a temporary file beside `path` with `mode`, then renames it over
// `path`, so a reader never sees half a file. The final file has exactly `mode`.
std::expected<void, std::string> write_atomic(const fs::path& path, const std::string& bytes, mode_t mode);

}  // namespace ravo::json_file
