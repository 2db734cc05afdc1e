// Starting at login on a freedesktop desktop: an autostart entry, "ravo.desktop" in
// $XDG_CONFIG_HOME/autostart, whose Exec line starts this very executable. Present means on;
// absent means off. Entries of other programs in that folder are never touched.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ravo::autostart {
namespace fs = std::filesystem;

// <user config dir>/autostart/ravo.desktop; none when the platform reports no config dir.
std::optional<fs::path> entry_path();

// The Exec value that runs `program` with no arguments: quoted when the path holds a reserved
// character, with the quoting, field-code and string-value escapes of desktop entries.
// Fails when the path is not UTF-8, which a desktop entry cannot carry.
std::expected<std::string, std::string> exec_value(const fs::path& program);

// The whole entry for `program`.
std::expected<std::string, std::string> desktop_entry(const fs::path& program);

// The path an autostart entry can rely on for the executable the kernel names `running`
// (the target of /proc/self/exe): that file when it exists; for "<path> (deleted)", left by
// an upgrade that replaced the file, <path> when a file stands there again; else an error.
// For the desktop program (ravo-desktop) it is the ravo command beside it, when there is one.
std::expected<fs::path, std::string> stable_program_path(const fs::path& running);

// The stable path of the running executable: where it is installed (/usr/bin/ravo from the
// package), or the build's own file.
std::expected<fs::path, std::string> running_executable();

// Writes the entry for `program` (enabled) or removes it (disabled; a missing entry is fine).
std::expected<void, std::string> set_enabled(bool enabled, const fs::path& program);
// The same for the running executable.
std::expected<void, std::string> set_enabled(bool enabled);

}  // namespace ravo::autostart
