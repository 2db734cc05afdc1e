// Where FFmpeg is looked for and how the system tells that it runs. Every FFmpeg run uses the
// location rule: the "ffmpeg" next to the program's own executable when that file exists,
// otherwise "ffmpeg" through the search path. Whether FFmpeg is there is always decided by
// running it, never by the mere presence of a file.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ravo::recording {

// The FFmpeg that runs for `install_dir` (the directory a download installs into).
std::string ffmpeg_program(const std::optional<std::filesystem::path>& install_dir);

// The version word of the first line that reads "ffmpeg version <word>", with or without a
// leading "[info] " and surrounding white space.
std::optional<std::string> parse_ffmpeg_version(std::string_view output);

// Runs `program -version` and answers the version text, or one of the texts
// "ffmpeg -version exited with non-zero status", "Failed to parse ffmpeg version", or the
// system's text when it cannot be started. A program that does not answer within `limit`
// is killed and counts as exiting unsuccessfully.
std::expected<std::string, std::string> query_ffmpeg_version(
    const std::string& program, std::chrono::milliseconds limit = std::chrono::seconds(15));

// `program -version` starts and exits with success (its output discarded).
bool ffmpeg_runs(const std::string& program, std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace ravo::recording
