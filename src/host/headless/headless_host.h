// The JSON-lines host: one request per line on standard input, one reply or event per line on
// standard output. No windows exist, so commands that need one behave as without it.
#pragma once

#include <istream>
#include <ostream>

namespace ravo {
// Serves `in` until its end, waits for the answers still owed, and returns the exit status.
int serve_json_lines(std::istream& in, std::ostream& out);
// The whole headless program: logging to standard error and ravo.log, then serve_json_lines.
int run_headless();
}  // namespace ravo
