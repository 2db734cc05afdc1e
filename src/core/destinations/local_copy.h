// The "save a copy locally" setting: a copy of each uploaded capture in the user's pictures folder
// (videos in the videos folder), under Ravo/, never over a file already there.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace ravo {

// The user's folder for `xdg_name` ("PICTURES", "VIDEOS") as xdg-user-dir reads it:
// XDG_<name>_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (else ~/.config/user-dirs.dirs), then
// the environment's, then ~/<fallback>.
std::filesystem::path user_dir(const std::string& xdg_name, const std::string& fallback);

// Copies `file` into Pictures/Ravo (a video into Videos/Ravo) as "name.ext", or "name (2).ext"
// and so on when that is taken. Files that are neither images nor videos are not captures and
// are not copied: the answer is then an empty path.
std::expected<std::filesystem::path, std::string> keep_local_copy(const std::filesystem::path& file);

}  // namespace ravo
