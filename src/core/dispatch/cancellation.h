// Stopping work that is under way. The dispatcher runs every command body inside a
// CancelScope holding the core's shutdown token, so code deep below a command (an HTTP
// transfer, a child process) can ask whether the program is quitting without the token being
// handed down through every call. Threads outside any scope see a token that never stops.
#pragma once

#include <stop_token>

namespace ravo::cancel {

// The token of the innermost scope on this thread, or one that never stops.
std::stop_token current();

// True when the current token asks to stop.
inline bool requested() { return current().stop_requested(); }

class Scope {
 public:
  explicit Scope(std::stop_token token);
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  std::stop_token previous_;
};

}  // namespace ravo::cancel
