// The process's one logger: "[YYYY-MM-DD][HH:MM:SS][LEVEL][target] message" in UTC, lowest
// level info, to a console stream and to "ravo.log" in the application log directory.
// Every module asks for a logger named after itself; all share the same sinks.
// Every record is one line whatever its message carries: the paths and texts that pages and
// the network hand over reach many modules' log lines, so the message is escaped here, at the
// one place every record passes (plain_text::log_line), not at each call.
#pragma once

#include <spdlog/spdlog.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace ravo::logging {
namespace fs = std::filesystem;

inline constexpr const char* kLogFileName = "ravo.log";
inline constexpr std::uintmax_t kRotateAboveBytes = 40000;

enum class Console { standard_output, standard_error, none };

// Rotates an oversized ravo.log, opens it for appending and installs the sinks. Without a log
// directory only the console copy is written. Fails when the log file cannot be opened.
std::expected<void, std::string> init(const std::optional<fs::path>& log_dir, Console console);

// The logger for one module; records go nowhere until init has run.
std::shared_ptr<spdlog::logger> get(const std::string& target);

// A file larger than the limit moves to "ravo_<UTC time>.log" (an existing file of that name
// first moves to the same name plus ".bak"); the next open starts a new file.
void rotate_at_start(const fs::path& dir, std::chrono::system_clock::time_point now);

// One formatted line, without the line end, its message escaped; exposed for tests.
std::string format_line(std::chrono::system_clock::time_point when, spdlog::level::level_enum level,
                        const std::string& target, const std::string& message);
}  // namespace ravo::logging
