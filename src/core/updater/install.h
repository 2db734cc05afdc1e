// Installing a downloaded update: unpacking "update.zip" into "payload", choosing what to
// start from it, and handing that to the system's opener.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/ui_texts.h"

namespace ravo::updater {
namespace fs = std::filesystem;

// Unpacks the open archive into `payload` (which must not exist) under the shared extraction
// rules: a hostile or oversized archive is refused and leaves no "payload". The error is the
// program's own sentence in `language`; the library's or system's detail goes to the log.
std::expected<void, std::string> unpack_update(int archive, const fs::path& payload, UiLanguage language);

// One kind of installer the opener can start on this platform.
struct PayloadKind {
  std::string text;  // the exact file name, or the extension with its dot
  bool whole_name;   // `text` is the whole name rather than the extension
  bool folder;       // a folder (an application bundle) rather than a regular file
};

// What this platform installs, most preferred first: "ravoUpdater.app", ".dmg", ".pkg", ".app"
// on macOS; ".deb", ".AppImage" on Linux.
const std::vector<PayloadKind>& platform_payload_kinds();

// What to start from an unpacked update: the first candidate of the first kind that has one,
// candidates in depth-first order by name (a folder's entries in name order, each folder's
// contents right after the folder itself, before its next sibling). Never anything else: a
// payload without an installer of these kinds has nothing to start. Links are not taken.
std::optional<fs::path> find_install_target(const fs::path& folder,
                                            const std::vector<PayloadKind>& kinds = platform_payload_kinds());

// Starts the opener on `target` and does not wait for it; fails with the opener's reason in a
// sentence of `language`.
std::expected<void, std::string> launch_installer(const fs::path& target, UiLanguage language);

}  // namespace ravo::updater
