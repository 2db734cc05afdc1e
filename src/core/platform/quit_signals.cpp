#include "platform/quit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>

namespace ravo {
namespace {

constexpr std::array<int, 3> kQuitSignals{SIGTERM, SIGINT, SIGHUP};
// Written by stop_waiting(): no signal has this number.
constexpr unsigned char kStopWaiting = 0;

// The handler's only way out; one instance at a time.
std::atomic<int> g_write_fd{-1};
std::array<struct sigaction, kQuitSignals.size()> g_previous{};

void on_quit_signal(int signal) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const auto byte = static_cast<unsigned char>(signal);
    (void)!::write(fd, &byte, 1);
  }
  errno = saved;
}

void set_flags(int fd, int flags) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | flags); }

}  // namespace

QuitSignals::QuitSignals() {
  int fds[2];
  // Close-on-exec from the start: a program started by another thread at the same moment must
  // not inherit the pipe.
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  read_fd_ = fds[0];
  write_fd_ = fds[1];
  // A full pipe must never block the handler; the first byte is all that counts anyway.
  set_flags(write_fd_, O_NONBLOCK);
  g_write_fd.store(write_fd_);

  struct sigaction action {};
  action.sa_handler = on_quit_signal;
  sigemptyset(&action.sa_mask);
  // Interrupted system calls resume; a second signal of the kind gets the default action.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &action, &g_previous[i]);
}

QuitSignals::~QuitSignals() {
  if (read_fd_ < 0) return;
  for (std::size_t i = 0; i < kQuitSignals.size(); ++i) ::sigaction(kQuitSignals[i], &g_previous[i], nullptr);
  g_write_fd.store(-1);
  ::close(read_fd_);
  ::close(write_fd_);
}

std::optional<int> QuitSignals::wait() {
  if (read_fd_ < 0) return std::nullopt;
  while (true) {
    unsigned char byte = 0;
    const ssize_t got = ::read(read_fd_, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got != 1 || byte == kStopWaiting) {
      if (got == 1) (void)!::write(write_fd_, &byte, 1);  // later waits end at once, too
      return std::nullopt;
    }
    return byte;
  }
}

std::optional<int> QuitSignals::take() {
  if (read_fd_ < 0) return std::nullopt;
  pollfd ready{read_fd_, POLLIN, 0};
  if (::poll(&ready, 1, 0) != 1) return std::nullopt;
  unsigned char byte = 0;
  if (::read(read_fd_, &byte, 1) != 1 || byte == kStopWaiting) return std::nullopt;
  return byte;
}

void QuitSignals::stop_waiting() {
  if (write_fd_ < 0) return;
  const unsigned char byte = kStopWaiting;
  (void)!::write(write_fd_, &byte, 1);
}

const char* QuitSignals::name(int signal) {
  switch (signal) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

}  // namespace ravo
