// Where the web UI's files live and which file a ravo:// request may read. Kept free of Qt so
// the rules (history routing, no escape from the UI folder, MIME types) read in one place.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace ravo::ui_files {
namespace fs = std::filesystem;

// RAVO_UI_DIR when set, else the installed UI (../share/ravo/ui from the executable's
// folder), else "ui" next to the executable, else the build's own ui/dist; the first folder
// that exists. Not checked further: a missing folder shows up as failed page loads.
fs::path ui_dir(const fs::path& executable_dir);

enum class Refusal { outside_ui_dir, not_found };

// The file that answers a request path (already percent-decoded, starting with "/"). A path
// naming no regular file answers "index.html" so that the page's router sees every route;
// "..", NUL bytes and files whose real location is outside the UI folder are refused.
std::expected<fs::path, Refusal> resolve(const fs::path& ui_dir, std::string_view request_path);

// The Content-Type of a file served to the page, by extension.
std::string mime_type(const fs::path& file);

}  // namespace ravo::ui_files
