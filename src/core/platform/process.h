// Child processes started from an argument vector — never through a shell, so no text that
// reaches the arguments can turn into a command. Each standard stream is inherited, sent to
// /dev/null or piped back to the parent; a Process owns its pipe ends and reaps its child.
// Children are started with posix_spawn, except those that must end with this program (see
// ProcessOptions::parent_death_signal), which need a step between fork and exec.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ravo {

// An owned file descriptor, closed when it goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A write to a pipe or socket whose reader has gone raises SIGPIPE, which ends the program by
// default. While one of these lives, SIGPIPE is blocked on this thread and one raised meanwhile
// is consumed, so such writes fail with EPIPE instead; the process-wide disposition stays
// untouched.
class ScopedSigpipeBlock {
 public:
  ScopedSigpipeBlock();
  ~ScopedSigpipeBlock();
  ScopedSigpipeBlock(const ScopedSigpipeBlock&) = delete;
  ScopedSigpipeBlock& operator=(const ScopedSigpipeBlock&) = delete;

 private:
  sigset_t old_mask_;
  bool was_pending_ = false;
};

enum class Stdio { inherit, null, pipe };

struct ProcessOptions {
  Stdio in = Stdio::null;
  Stdio out = Stdio::null;
  Stdio err = Stdio::null;
  std::optional<std::filesystem::path> working_directory;
  // "NAME=value" entries replacing the parent's environment; without it the child inherits it.
  std::optional<std::vector<std::string>> environment;
  // Puts the child in a process group of its own, so that a signal can reach its children too.
  bool new_process_group = false;
  // The child gets this signal when this program ends, however it ends (kill -9 and crashes
  // included), so that it never runs on without it. Linux only (PR_SET_PDEATHSIG); elsewhere
  // the option is ignored.
  std::optional<int> parent_death_signal;
  // Descriptors of this process that the child gets as 3, 4, … in this order (a stream of
  // frames, a PipeWire connection); nothing else beyond the standard streams is passed on.
  std::vector<int> passed_fds;
};

struct ExitStatus {
  std::optional<int> code;    // set when the child exited
  std::optional<int> signal;  // set when a signal ended it
  bool success() const { return code == 0; }
};

// What run() gathers from a child that has ended.
struct ProcessOutput {
  ExitStatus status;
  std::string out;
  std::string err;
};

class Process {
 public:
  // `program` without a slash is looked up on PATH; args are the arguments after argv[0].
  // Fails with the system's text when the program cannot be started (missing, not executable).
  static std::expected<Process, std::string> start(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const ProcessOptions& options = {});

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // A child still running is killed (SIGKILL) and reaped, so none outlives its owner by
  // accident; use detach() for one that should.
  ~Process();

  pid_t pid() const { return pid_; }

  // Pipe ends for the streams started as Stdio::pipe (invalid otherwise). Reads and writes on
  // them are the caller's; close_stdin() tells the child that no more input comes.
  int stdin_fd() const { return in_.get(); }
  int stdout_fd() const { return out_.get(); }
  int stderr_fd() const { return err_.get(); }
  void close_stdin() { in_.reset(); }

  // Writes all of `data` to the child's standard input. A child that has closed its end gives
  // false, not a SIGPIPE that would end this program.
  bool write_stdin(std::string_view data);

  // Reads piped output until both streams close, feeding `input` (if any) to a piped stdin
  // first, then waits for the child. Polls, so a child filling one pipe cannot block on it.
  // When `stop` is requested meanwhile, the child is ended (SIGTERM, then SIGKILL after
  // kStopGrace) and the output so far is answered with how it ended.
  ProcessOutput communicate(std::string_view input = {}, std::stop_token stop = {});
  static constexpr std::chrono::milliseconds kStopGrace{300};
  // Ends the child: SIGTERM, and SIGKILL when it is still there after `grace`; then reaps it.
  ExitStatus terminate(std::chrono::milliseconds grace = kStopGrace);

  ExitStatus wait();
  // The status if the child has ended, without blocking.
  std::optional<ExitStatus> try_wait();
  // Waits at most `timeout`; nullopt when the child is still running.
  std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
  // Sends a signal to the child (to its whole group when it has one of its own).
  bool kill(int signal);

  // Lets the child run on after this object goes; a background thread reaps it.
  void detach();

 private:
  // start() for a child that must end with this program: fork, the signal set, exec.
  static std::expected<Process, std::string> start_with_parent_death_signal(const std::string& program,
                                                                            const std::vector<std::string>& args,
                                                                            const ProcessOptions& options);
  Process(pid_t pid, bool own_group, UniqueFd in, UniqueFd out, UniqueFd err)
      : pid_(pid), own_group_(own_group), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {}

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd in_;
  UniqueFd out_;
  UniqueFd err_;
};

// Starts the program, waits for it and answers what it printed on the piped streams and how
// it ended; fails only when it cannot be started. Without options both outputs are piped.
// `stop` ends the child early, as communicate() does.
std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options, std::stop_token stop = {});
std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args);

// The full path of `name` on the current PATH, or nullopt; a name with a slash is returned as
// is when it names an executable file.
std::optional<std::filesystem::path> find_executable(const std::string& name);

// The directory of the running executable.
std::optional<std::filesystem::path> executable_dir();

}  // namespace ravo
