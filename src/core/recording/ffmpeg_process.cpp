#include "recording/ffmpeg_process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <system_error>

namespace ravo::recording {

std::expected<std::unique_ptr<FfmpegProcess>, std::string> FfmpegProcess::launch(
    const std::string& program, const std::vector<std::string>& args, const std::vector<int>& passed_fds) {
  ProcessOptions options;
  options.passed_fds = passed_fds;
  options.in = Stdio::pipe;
  options.out = Stdio::null;
  options.err = Stdio::pipe;
  auto process = Process::start(program, args, options);
  if (!process) return std::unexpected(process.error());
  return std::unique_ptr<FfmpegProcess>(new FfmpegProcess(std::move(*process)));
}

FfmpegProcess::FfmpegProcess(Process process) : process_(std::move(process)) {
  reader_ = std::thread([this] { read_errors(); });
}

FfmpegProcess::~FfmpegProcess() {
  process_.close_stdin();
  if (!process_.try_wait()) {
    process_.kill(SIGKILL);
    process_.wait();
  }
  if (reader_.joinable()) reader_.join();
}

std::expected<void, std::string> FfmpegProcess::write_stdin(std::string_view bytes) {
  if (!has_stdin()) return std::unexpected(std::generic_category().message(EBADF));
  if (process_.write_stdin(bytes)) return {};
  return std::unexpected(std::generic_category().message(errno));
}

bool FfmpegProcess::kill() { return process_.kill(SIGKILL); }

ExitStatus FfmpegProcess::wait() {
  ExitStatus status = process_.wait();
  if (reader_.joinable()) reader_.join();
  return status;
}

std::string FfmpegProcess::last_progress() const {
  std::lock_guard lock(mutex_);
  return last_progress_;
}

std::vector<std::string> FfmpegProcess::last_messages() const {
  std::lock_guard lock(mutex_);
  return {last_messages_.begin(), last_messages_.end()};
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
  if (!pending.empty()) take_line(std::move(pending));
}

void FfmpegProcess::take_line(std::string line) {
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.empty()) return;
  std::lock_guard lock(mutex_);
  if (line.find("frame=") != std::string::npos) {
    last_progress_ = std::move(line);
    return;
  }
  last_messages_.push_back(std::move(line));
  if (last_messages_.size() > kKeptMessages) last_messages_.pop_front();
}

}  // namespace ravo::recording
