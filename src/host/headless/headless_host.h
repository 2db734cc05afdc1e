// The JSON-lines host: one request per line on standard input, one reply or event per line on
// standard output. No windows exist, so commands that need one behave as without it.
#pragma once

#include <istream>
#include <ostream>

namespace ravo {

struct ServeOutcome {
  int code = 0;              // the exit status: 0, or the code the core asked the shell to exit with
  bool reader_left = false;  // the thread reading `in` is still blocked on it (detached)
  bool work_left = false;    // commands were still running at the shutdown's deadline
};

// Serves `in` until its end, or until the core asks the shell to exit (or one of `signals`
// comes): then the lines not handled yet are left unread and the core shuts down, bounded. Each request is answered
// exactly once, those still owed at the end with "Command <name> was not answered: the
// program is quitting". When `work_left`, the objects the commands use are left alive.
ServeOutcome serve_json_lines_until_exit(std::istream& in, std::ostream& out, class QuitSignals* signals = nullptr);
// The same, answering the exit status only.
int serve_json_lines(std::istream& in, std::ostream& out);
// The whole headless program: logging to standard error and ravo.log, then serving standard
// input; it ends as soon as the core asks to exit, even while the input stays open.
int run_headless();
}  // namespace ravo
