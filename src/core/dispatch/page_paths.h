// The file path arguments of core commands. A page may hand a command only paths it could
// open itself (FileAccess): without this check a page could upload any file of the user's and
// read back the link, or crop any image into the capture directory. The desktop host checks
// every call from a page; the headless host, driven by the user's own scripts, does not.
// A command that takes a path is listed here with its argument names, one line each.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

#include "dispatch/file_access.h"
#include "dispatch/json.h"

namespace ravo {

const std::map<std::string, std::vector<std::string>, std::less<>>& page_path_arguments();

// The refusal text for the first path argument of `command` in `args` that breaks the rule;
// nothing is read. Arguments that are missing or not text are left to the command's own
// decoding.
std::expected<void, std::string> check_page_paths(const FileAccess& access, const std::string& command,
                                                  const Json& args);

}  // namespace ravo
