#include "recording/ffmpeg_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace ravo::recording {

namespace {

// "[error] text" / "[fatal] text" with `-loglevel level+info`, possibly after a
// "[component @ 0x...] " prefix: the text without the level tag, or nothing.
std::optional<std::string> error_text(const std::string& line) {
  for (const char* tag : {"[error] ", "[fatal] "}) {
    if (auto at = line.find(tag); at != std::string::npos) {
      return line.substr(0, at) + line.substr(at + std::char_traits<char>::length(tag));
    }
  }
  return std::nullopt;
}

// A line FFmpeg tagged with a level below "error": not a reason to stop.
bool routine(const std::string& line) {
  for (const char* tag : {"[info] ", "[warning] ", "[verbose] ", "[debug] ", "[trace] "}) {
    if (line.find(tag) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::expected<std::unique_ptr<FfmpegProcess>, std::string> FfmpegProcess::launch(
    const std::string& program, const std::vector<std::string>& args, ExitHandler on_exit,
    const std::vector<int>& passed_fds) {
  ProcessOptions options;
  options.passed_fds = passed_fds;
  options.in = Stdio::pipe;
  options.out = Stdio::null;
  options.err = Stdio::pipe;
  // FFmpeg finishes its file on SIGTERM.
  options.parent_death_signal = SIGTERM;
  auto process = Process::start(program, args, options);
  if (!process) return std::unexpected(process.error());
  return std::unique_ptr<FfmpegProcess>(new FfmpegProcess(std::move(*process), std::move(on_exit)));
}

FfmpegProcess::FfmpegProcess(Process process, ExitHandler on_exit)
    : process_(std::move(process)), pid_(process_.pid()), on_exit_(std::move(on_exit)) {
  watcher_ = std::thread([this] { watch(); });
}

FfmpegProcess::~FfmpegProcess() {
  drop_exit_handler();
  close_stdin();
  kill(SIGKILL);
  if (watcher_.joinable()) watcher_.join();
}

bool FfmpegProcess::has_stdin() const {
  std::lock_guard lock(stdin_mutex_);
  return process_.stdin_fd() >= 0;
}

std::expected<void, std::string> FfmpegProcess::write_stdin(std::string_view bytes) {
  std::lock_guard lock(stdin_mutex_);
  if (process_.stdin_fd() < 0) return std::unexpected(std::generic_category().message(EBADF));
  if (process_.write_stdin(bytes)) return {};
  return std::unexpected(std::generic_category().message(errno));
}

void FfmpegProcess::close_stdin() {
  std::lock_guard lock(stdin_mutex_);
  process_.close_stdin();
}

bool FfmpegProcess::kill(int signal) {
  std::lock_guard lock(exit_mutex_);
  // Until the watcher has reaped it (under this lock), the pid is still FFmpeg's.
  if (status_) return false;
  return process_.kill(signal);
}

bool FfmpegProcess::running() const {
  if (gone_.load()) return false;
  std::lock_guard lock(exit_mutex_);
  if (status_) return false;
  // Exited but not reaped yet: the watcher is still reading its last lines.
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
    return false;
  }
  return true;
}

std::optional<ExitStatus> FfmpegProcess::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(exit_mutex_);
  if (!exited_.wait_for(lock, timeout, [this] { return status_.has_value(); })) return std::nullopt;
  return status_;
}

ExitStatus FfmpegProcess::wait() {
  std::unique_lock lock(exit_mutex_);
  exited_.wait(lock, [this] { return status_.has_value(); });
  return *status_;
}

void FfmpegProcess::drop_exit_handler() {
  std::lock_guard lock(handler_mutex_);
  on_exit_ = nullptr;
}

std::string FfmpegProcess::last_progress() const {
  std::lock_guard lock(lines_mutex_);
  return last_progress_;
}

std::vector<std::string> FfmpegProcess::last_messages() const {
  std::lock_guard lock(lines_mutex_);
  return {last_messages_.begin(), last_messages_.end()};
}

std::string FfmpegProcess::last_error() const {
  std::lock_guard lock(lines_mutex_);
  for (auto line = last_messages_.rbegin(); line != last_messages_.rend(); ++line) {
    if (auto text = error_text(*line)) return *text;
  }
  for (auto line = last_messages_.rbegin(); line != last_messages_.rend(); ++line) {
    if (!routine(*line)) return *line;
  }
  return {};
}

void FfmpegProcess::watch() {
  read_errors();
  // The end of standard error: FFmpeg has exited or is about to. Wait for the exit without
  // reaping, so that a kill() meanwhile still reaches FFmpeg and never another process that
  // got its pid; then reap under the lock kill() takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  gone_.store(true);
  {
    std::lock_guard lock(exit_mutex_);
    status_ = process_.wait();
  }
  exited_.notify_all();
  std::lock_guard lock(handler_mutex_);
  if (on_exit_) on_exit_(*this);
}

void FfmpegProcess::read_errors() {
  const int fd = process_.stderr_fd();
  std::string pending;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(got));
    // Progress lines end in '\r', messages in '\n'.
    std::size_t start = 0;
    for (std::size_t end; (end = pending.find_first_of("\r\n", start)) != std::string::npos;
         start = end + 1) {
      take_line(pending.substr(start, end - start));
    }
    pending.erase(0, start);
    if (pending.size() > 64 * 1024) pending.clear();
  }
  // What FFmpeg wrote last without a line end is often the reason it stopped.
  if (!pending.empty()) take_line(std::move(pending));
}

void FfmpegProcess::take_line(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.empty()) return;
  std::lock_guard lock(lines_mutex_);
  if (line.find("frame=") != std::string::npos) {
    last_progress_ = std::move(line);
    return;
  }
  last_messages_.push_back(std::move(line));
  if (last_messages_.size() > kKeptMessages) last_messages_.pop_front();
}

}  // namespace ravo::recording
