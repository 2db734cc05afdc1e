// The screenshot file a Screenshot portal answers with. Its path comes over the bus, so it is
// read only as what it should be: a regular file of this user, not reached through a link,
// read through the descriptor that was checked. It is an unblurred copy of the screen: when
// the backend wrote it to a temporary folder (the wlroots backend writes every screenshot to
// /tmp/out.png), it is removed once read; a file in the user's own folders (a desktop that
// saves screenshots to Pictures) is theirs and stays.
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/image.h"

namespace ravo::portal {

// The folders whose files are temporary: $XDG_RUNTIME_DIR, $TMPDIR, /tmp and /var/tmp.
std::vector<std::filesystem::path> temporary_dirs();

// The file lies in one of `dirs` or below it (links in the folders resolved).
bool in_temporary_dir(const std::filesystem::path& file, const std::vector<std::filesystem::path>& dirs);

// Reads the PNG at `path` if it is a regular file owned by `owner`, opened without following a
// link; then removes it when it lies in one of `temporary` (unless another file has taken its
// place meanwhile). The error says why it was not read.
std::expected<ImageFile, std::string> take_portal_file(const std::filesystem::path& path, uid_t owner,
                                                       const std::vector<std::filesystem::path>& temporary);

}  // namespace ravo::portal
