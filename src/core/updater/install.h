// Installing a downloaded update: unpacking "update.zip" into "payload", choosing what to
// start from it, and handing that to the system's opener.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace ravo::updater {
namespace fs = std::filesystem;

// Unpacks every entry under `destination`, in directory order. Names are confined to the
// destination (absolute names and ".." components cannot leave it); symbolic-link entries
// become plain files holding the link text, never links; permission bits keep only read,
// write and execute (no set-user-id, set-group-id or sticky bit). The first failure stops
// it with that error; what was written stays.
std::expected<void, std::string> extract_zip(const fs::path& archive, const fs::path& destination);

// The entry name as a path inside the destination: separators "/" and "\", empty, "." and
// ".." components dropped. Empty when nothing remains.
fs::path confined_entry_path(const std::string& name);

// What to start from an unpacked update, by preference: "ravoUpdater.app", then the first
// ".dmg", ".pkg", ".app" bundle, else the first file found. Folders are walked depth first,
// each folder's entries in name order.
std::optional<fs::path> find_install_target(const fs::path& folder);

// Starts the opener on `target` and does not wait for it; fails with
// "Не удалось запустить open: {}".
std::expected<void, std::string> launch_installer(const fs::path& target);

}  // namespace ravo::updater
