// A running FFmpeg: standard input is a pipe (the stop request "q" goes there), standard
// output goes to the null device and standard error is read continuously by a watcher thread
// of its own. FFmpeg writes progress lines all the time; a pipe that nobody read would fill up
// and stall the recording. The watcher keeps the last progress line and the last few other
// lines for the log, and once standard error ends it waits for FFmpeg's exit, reaps it and
// reports the exit to the handler given at launch.
//
// FFmpeg is started so that it gets SIGTERM when this program ends, however it ends: it then
// finishes its file and exits instead of recording on without anyone to stop it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace ravo::recording {

class FfmpegProcess {
 public:
  // Runs on the watcher thread once FFmpeg has exited and its standard error has been read to
  // the end (the exit status and the last lines are final then). It must not destroy the
  // FfmpegProcess it is given.
  using ExitHandler = std::function<void(FfmpegProcess&)>;

  // Fails with the system's text when the program cannot be started. `passed_fds` reach
  // FFmpeg as descriptors 3, 4, … (an input stream of frames).
  static std::expected<std::unique_ptr<FfmpegProcess>, std::string> launch(
      const std::string& program, const std::vector<std::string>& args, ExitHandler on_exit = {},
      const std::vector<int>& passed_fds = {});
  // Drops the exit handler; a child still running is killed and reaped; the watcher ends.
  ~FfmpegProcess();
  FfmpegProcess(const FfmpegProcess&) = delete;
  FfmpegProcess& operator=(const FfmpegProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool has_stdin() const;
  // Writes `bytes` to standard input; the error is the system's text.
  std::expected<void, std::string> write_stdin(std::string_view bytes);
  void close_stdin();
  // Sends `signal` unless FFmpeg has exited already (its pid may then belong to another).
  bool kill(int signal = SIGKILL);
  // False from the moment FFmpeg has exited, also before the watcher has read its last lines.
  bool running() const;
  // The exit status once FFmpeg has exited and its last lines are read; nullopt when that has
  // not happened within `timeout`.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  ExitStatus wait();
  // After this returns the exit handler is not running and will never run.
  void drop_exit_handler();

  // FFmpeg's last "frame=..." line, and its last other lines (oldest first).
  std::string last_progress() const;
  std::vector<std::string> last_messages() const;
  // The line that says best why FFmpeg stopped: the last one it wrote at the "error" or
  // "fatal" level, without the level tag, else its last line without a level tag (a routine
  // "[info]" or "[warning]" line explains nothing); empty when there is none.
  std::string last_error() const;

 private:
  FfmpegProcess(Process process, ExitHandler on_exit);
  void watch();
  void read_errors();
  void take_line(std::string line);

  static constexpr std::size_t kKeptMessages = 8;
  Process process_;
  const pid_t pid_;

  mutable std::mutex stdin_mutex_;  // guards process_'s standard input
  mutable std::mutex exit_mutex_;  // guards process_'s exit (reaping, signals) and status_
  std::condition_variable exited_;
  std::optional<ExitStatus> status_;  // set once FFmpeg is reaped and its last lines are read
  std::atomic<bool> gone_{false};     // FFmpeg has exited (it may not be reaped yet)

  mutable std::mutex lines_mutex_;
  std::string last_progress_;
  std::deque<std::string> last_messages_;

  std::mutex handler_mutex_;  // held while the handler runs
  ExitHandler on_exit_;

  std::thread watcher_;
};

}  // namespace ravo::recording
