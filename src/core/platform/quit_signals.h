// SIGTERM, SIGINT and SIGHUP as requests to quit. While a QuitSignals lives, each of them only
// writes its number into a pipe (the one thing a signal handler may safely do); the host reads
// it from there on a thread of its choosing and quits in order, as the menu's "Выйти" does:
// the recording stopped gracefully, the answers owed sent, the files finished. A second signal
// of the same kind gets the system's default action back, so it ends a program that hangs.
#pragma once

#include <optional>

namespace ravo {

class QuitSignals {
 public:
  QuitSignals();
  // Puts the previous handlers back.
  ~QuitSignals();
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // Readable once a signal has come (or stop_waiting() was called), for event loops.
  int fd() const { return read_fd_; }
  // Blocks until a signal comes and answers it; nothing once stop_waiting() has been called.
  std::optional<int> wait();
  // The signal that came, without blocking.
  std::optional<int> take();
  // Ends a wait() in progress or to come.
  void stop_waiting();

  // "SIGTERM", "SIGINT", "SIGHUP".
  static const char* name(int signal);

 private:
  int read_fd_ = -1;
  int write_fd_ = -1;
};

}  // namespace ravo
