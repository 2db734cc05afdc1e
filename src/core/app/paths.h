// Per-user directories. Read from the environment on every call so that tests can
// point HOME and XDG_* at temporary folders.
#pragma once

#include <filesystem>
#include <optional>

namespace ravo::paths {
namespace fs = std::filesystem;

// The user's configuration and cache directories ($XDG_*_HOME, else under $HOME).
std::optional<fs::path> user_config_dir();
std::optional<fs::path> user_cache_dir();

// Holds config.json, history.json and the update directory: <config>/ravo, or ./ravo.
// Created (with its parents) on every call; a failure is left to the following I/O.
fs::path program_dir();

// Holds every capture, temporary file and recording: <cache>/ravo, or the shared fallback below.
// Created here only in the fallback.
fs::path capture_dir();

// The capture directory when the system names no cache directory: <tmp>/ravo, created owner-only
// (0700). Since <tmp> is shared, one that is there already but belongs to another user, is a
// link or is no directory is refused (logged at error): this process then keeps a private
// <tmp>/ravo-XXXXXX of its own instead. One of ours with a wider mode is narrowed to 0700.
fs::path shared_capture_dir(const fs::path& tmp);

// The shell's per-application directories, named after the application identifier.
std::optional<fs::path> app_data_dir();
std::optional<fs::path> app_log_dir();

// Lossy UTF-8 text of a path: invalid sequences become U+FFFD.
std::string to_text(const fs::path& path);

// The path in the debug form the log lines use: quoted, with quotes and backslashes escaped.
std::string debug_quoted(const fs::path& path);
}  // namespace ravo::paths
