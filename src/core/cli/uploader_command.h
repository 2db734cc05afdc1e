// `ravo uploader add FILE | list | remove NAME`: the imported custom uploaders from the command
// line, run in the calling process (no display or running program needed). An uploader that
// uploads images or files becomes the destination when it is added.
#pragma once

#include <ostream>

#include "cli/command_line.h"

namespace ravo {

// The exit status of the command line: 0 done, 1 failed (the reason on `err`).
int run_uploader_command(const cli::Invocation& request, std::ostream& out, std::ostream& err);

}  // namespace ravo
