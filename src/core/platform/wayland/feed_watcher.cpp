#include "platform/wayland/feed_watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <optional>

namespace ravo::wayland {
namespace {

// What a process has written so far, from its I/O count; nullopt when that cannot be read.
std::optional<std::uint64_t> bytes_written(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  std::uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "wchar:") return value;
  }
  return std::nullopt;
}

}  // namespace

bool pipe_is_full(pid_t pid, int fd) {
  // Opening the process's descriptor through /proc gives a reader of the same pipe for a
  // moment, enough to ask how much it holds; it never reads, so no frame is lost.
  const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
  UniqueFd probe(::open(link.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!probe) return false;
  const int capacity = ::fcntl(probe.get(), F_GETPIPE_SZ);
  int queued = 0;
  if (capacity <= 0 || ::ioctl(probe.get(), FIONREAD, &queued) != 0) return false;
  // A blocked writer waits for a whole free page.
  return queued + static_cast<int>(::sysconf(_SC_PAGESIZE)) > capacity;
}

FeedEnd watch_feed(Process& feeder, int frames_fd, const FeedLimits& limits, std::atomic<FeedEnd>& end,
                   std::string& errors) {
  using Clock = std::chrono::steady_clock;
  char chunk[4096];
  auto written = bytes_written(feeder.pid());
  auto last_written = Clock::now();
  std::optional<Clock::time_point> blocked_since;
  FeedEnd verdict = FeedEnd::by_itself;
  for (;;) {
    pollfd ready{feeder.stderr_fd(), POLLIN, 0};
    const int r = ::poll(&ready, 1, static_cast<int>(limits.pulse.count()));
    if (r < 0 && errno != EINTR) break;
    if (r > 0) {
      const ssize_t n = ::read(feeder.stderr_fd(), chunk, sizeof chunk);
      if (n <= 0) break;
      if (errors.size() < 4096) errors.append(chunk, static_cast<std::size_t>(n));
    }
    if (verdict != FeedEnd::by_itself) continue;  // ended; its standard error is read to the end
    const auto now = Clock::now();
    // Where the count cannot be read, the feed is never judged.
    if (auto count = bytes_written(feeder.pid()); !count || count != written) {
      written = count;
      last_written = now;
      blocked_since.reset();
      continue;
    }
    if (now - last_written < limits.silent) continue;
    if (pipe_is_full(feeder.pid(), frames_fd)) {
      if (!blocked_since) blocked_since = now;
      if (now - *blocked_since < limits.stalled) continue;
      verdict = FeedEnd::stalled;
    } else {
      verdict = FeedEnd::silent;
    }
    end.store(verdict);
    feeder.kill(SIGTERM);
  }
  if (verdict == FeedEnd::by_itself) end.store(verdict);
  return verdict;
}

}  // namespace ravo::wayland
