/*
 * Turns a downloaded archive into a running installer in three separate steps: unpack it into a
 * folder, search that folder for something installable, and open the find with the system's
 * default application. The functions share no state; the caller passes the folder and then the
 * found path from one to the next. Unpacking and launching report failures as text in the user's
 * language and log the details.
 */
#include "updater/install.h"

#include <algorithm>

#include "app/logger.h"
#include "app/paths.h"
#include "archive/zip_extract.h"
#include "platform/opener.h"

namespace ravo::updater {
namespace {

auto logger() { return logging::get("ravo::updater"); }

// Several causes share one message, such as a duplicate and an overlapping entry; unpack_update
// logs the exact detail. Without a default label, compilers can warn when a new failure is not
// handled.
UiText unpack_message(archive::ExtractFailure failure) {
  using archive::ExtractFailure;
  switch (failure) {
    case ExtractFailure::open_file:
      return UiText::install_open_archive_failed;
    case ExtractFailure::read_archive:
      return UiText::install_bad_archive;
    case ExtractFailure::overlapping:
    case ExtractFailure::duplicate_name:
    case ExtractFailure::unsafe_name:
    case ExtractFailure::unsupported_entry:
      return UiText::install_bad_entries;
    case ExtractFailure::too_many_entries:
      return UiText::install_too_many_entries;
    case ExtractFailure::too_large:
      return UiText::install_too_large;
    case ExtractFailure::unpack:
      break;
  }
  return UiText::install_unpack_failed;
}

// Compares case-sensitively: kind ".deb" takes the file "tool_1.2.deb" but neither "tool.DEB" nor
// a folder named "tool.deb".
bool matches(const fs::path& path, bool is_folder, const PayloadKind& kind) {
  if (is_folder != kind.folder) return false;
  if (kind.whole_name) return path.filename().native() == kind.text;
  return path.extension().native() == kind.text;
}

}  // namespace

std::expected<void, std::string> unpack_update(int archive_file, const fs::path& payload,
                                               UiLanguage language) {
  auto extracted = archive::extract_zip(archive_file, payload);
  if (extracted) return {};
  logger()->warn("Update archive not unpacked: {}", extracted.error().detail);
  return std::unexpected(ui_text(unpack_message(extracted.error().failure), language));
}

// The order is the priority, as find_install_target tries the kinds from first to last: a .dmg is
// preferred to an ordinary .app, and a .deb to an .AppImage.
const std::vector<PayloadKind>& platform_payload_kinds() {
#ifdef __APPLE__
  static const std::vector<PayloadKind> kinds{
      {"ravoUpdater.app", true, true}, {".dmg", false, false}, {".pkg", false, false}, {".app", false, true}};
#else
  static const std::vector<PayloadKind> kinds{{".deb", false, false}, {".AppImage", false, false}};
#endif
  return kinds;
}

// Collects all candidates first and then tries the kinds in turn, so the kind outweighs the
// position: with "a.AppImage" and "z/b.deb" on Linux the result is "z/b.deb". Among candidates of
// one kind the first visited wins.
std::optional<fs::path> find_install_target(const fs::path& folder, const std::vector<PayloadKind>& kinds) {
  std::vector<std::pair<fs::path, bool>> candidates;  // path, is a folder
  // Entries still to visit, the next one last: a folder's entries go on in reverse name order,
  // so that they come off in name order, each folder's own before its next sibling.
  std::vector<fs::directory_entry> stack;
  const auto push_entries = [&stack](const fs::path& dir) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    // A folder that cannot be read, or fails halfway, adds only the entries read so far, and the
    // search goes on.
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      entries.push_back(*it);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename() > b.path().filename(); });
    stack.insert(stack.end(), entries.begin(), entries.end());
  };
  push_entries(folder);
  while (!stack.empty()) {
    const fs::directory_entry entry = std::move(stack.back());
    stack.pop_back();
    std::error_code kind_error;
    // Does not follow links, so a symbolic link is neither folder nor regular file here and is
    // skipped. The walk therefore cannot leave the folder or run in circles through one.
    const auto status = entry.symlink_status(kind_error);
    if (kind_error) continue;
    if (fs::is_directory(status)) {
      // Listed before its own entries, so an outer .app is found ahead of one nested inside it.
      candidates.emplace_back(entry.path(), true);
      push_entries(entry.path());
    } else if (fs::is_regular_file(status)) {
      candidates.emplace_back(entry.path(), false);
    }
  }
  for (const PayloadKind& kind : kinds) {
    auto found = std::find_if(candidates.begin(), candidates.end(), [&kind](const auto& candidate) {
      return matches(candidate.first, candidate.second, kind);
    });
    if (found != candidates.end()) return found->first;
  }
  // Also the result for a missing or empty folder.
  return std::nullopt;
}

// Success means that the opener accepted the target; it says nothing about how the installation
// ends.
std::expected<void, std::string> launch_installer(const fs::path& target, UiLanguage language) {
  logger()->info("Launching installer/updater: {}", paths::debug_quoted(target));
  if (auto opened = open_with_default_app(target.string()); !opened) {
    logger()->warn("The opener did not start: {}", opened.error());
    return std::unexpected(ui_text(UiText::install_opener_failed, language, opened.error()));
  }
  return {};
}

}  // namespace ravo::updater
