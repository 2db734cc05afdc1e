// A running FFmpeg: standard input is a pipe (the stop request "q" goes there), standard
// output goes to the null device and standard error is read continuously by a thread of its
// own. FFmpeg writes progress lines all the time; a pipe that nobody read would fill up and
// stall the recording. The reader keeps the last progress line and the last few other lines
// for the log.
#pragma once

#include <chrono>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace ravo::recording {

class FfmpegProcess {
 public:
  // Fails with the system's text when the program cannot be started. `passed_fds` reach
  // FFmpeg as descriptors 3, 4, … (an input stream of frames).
  static std::expected<std::unique_ptr<FfmpegProcess>, std::string> launch(
      const std::string& program, const std::vector<std::string>& args, const std::vector<int>& passed_fds = {});
  // A child still running is killed and reaped; the reader thread ends with its stream.
  ~FfmpegProcess();
  FfmpegProcess(const FfmpegProcess&) = delete;
  FfmpegProcess& operator=(const FfmpegProcess&) = delete;

  pid_t pid() const { return process_.pid(); }
  bool has_stdin() const { return process_.stdin_fd() >= 0; }
  // Writes `bytes` to standard input; the error is the system's text.
  std::expected<void, std::string> write_stdin(std::string_view bytes);
  void close_stdin() { process_.close_stdin(); }
  bool kill();
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout) { return process_.wait_for(timeout); }
  // Waits for the exit and for the reader to reach the end of standard error.
  ExitStatus wait();

  // FFmpeg's last "frame=..." line, and its last other lines (oldest first).
  std::string last_progress() const;
  std::vector<std::string> last_messages() const;

 private:
  explicit FfmpegProcess(Process process);
  void read_errors();
  void take_line(std::string line);

  static constexpr std::size_t kKeptMessages = 8;
  Process process_;
  mutable std::mutex mutex_;
  std::string last_progress_;
  std::deque<std::string> last_messages_;
  std::thread reader_;
};

}  // namespace ravo::recording
