// `ravo upload FILE...`: runs in the calling process with the core and no window, whether or
// not the program runs in the session. The core keeps nothing between commands (the token is
// read from the configuration file), so nothing needs the running program, and a script
// without a display (ssh, cron) can upload too.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ravo {

// One link per line on `out` in the order of `files`; each failure on `err`. 0 when every
// file was uploaded, 1 otherwise. `destination`, when given, replaces the settings' choice for
// this run. Signed out with the cloud service chosen: "Not authenticated" and 1 before any upload.
int run_upload(const std::vector<std::string>& files, const std::optional<std::string>& destination,
               std::ostream& out, std::ostream& err);

}  // namespace ravo
