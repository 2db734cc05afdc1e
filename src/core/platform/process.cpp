#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#ifdef __APPLE__
#include <mach-o/dyld.h>
#endif
#ifdef __linux__
#include <sys/prctl.h>
#endif

extern char** environ;

namespace ravo {
namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

// Spawn attributes and file actions are C handles; these keep them paired with their destroy calls.
class SpawnAttributes {
 public:
  SpawnAttributes() { posix_spawnattr_init(&attr_); }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attr_); }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

std::expected<Pipe, std::string> make_pipe() {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return std::unexpected(system_text(errno));
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  // Close-on-exec from the start: a child spawned by another thread at the same moment must
  // not inherit our ends, or our reads would never see the end of the stream.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(system_text(errno));
#endif
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Copies of the descriptors a child gets as 3, 4, …, each numbered above every target, so that
// placing one never overwrites another still to be placed; close-on-exec until placed.
std::expected<std::vector<UniqueFd>, std::string> copies_above_targets(const std::vector<int>& fds) {
  std::vector<UniqueFd> copies;
  for (int fd : fds) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 3 + static_cast<int>(fds.size()));
    if (copy < 0) return std::unexpected(system_text(errno));
    copies.emplace_back(copy);
  }
  return copies;
}

ssize_t write_without_sigpipe(int fd, const char* data, std::size_t size) {
  ScopedSigpipeBlock block;
  return ::write(fd, data, size);
}

ExitStatus decode_status(int raw) {
  ExitStatus status;
  if (WIFEXITED(raw)) status.code = WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) status.signal = WTERMSIG(raw);
  return status;
}

bool is_executable_file(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Signals a parent commonly ignores or blocks; a child starts with their default handling.
constexpr std::array<int, 6> kDefaultSignals{SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD};

#ifdef __linux__
// Everything a forked child needs, prepared before the fork: between fork and exec only
// async-signal-safe calls are allowed (another thread may have held the allocator's lock).
struct ForkPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  char* const* envp = nullptr;
  std::array<int, 3> stdio{-1, -1, -1};  // the descriptor each standard stream becomes; -1 inherits
  const char* working_directory = nullptr;
  bool new_process_group = false;
  int death_signal = 0;
  pid_t parent = 0;
  // Copies of the descriptors to pass, all numbered above their targets 3, 4, …
  const int* passed = nullptr;
  std::size_t passed_count = 0;
};

[[noreturn]] void child_failed(int report_fd, int error) {
  (void)!::write(report_fd, &error, sizeof error);
  ::_exit(127);
}

[[noreturn]] void exec_child(const ForkPlan& plan, int report_fd) {
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int sig : kDefaultSignals) ::sigaction(sig, &default_action, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (plan.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, plan.death_signal) != 0) child_failed(report_fd, errno);
    // The program may have ended between the fork and the line above, when there was no parent
    // left to watch: then the signal is due already.
    if (::getppid() != plan.parent) {
      ::kill(::getpid(), plan.death_signal);
      ::_exit(127);
    }
  }
  if (plan.new_process_group && ::setpgid(0, 0) != 0) child_failed(report_fd, errno);
  for (int fd = 0; fd < 3; ++fd) {
    const int from = plan.stdio[static_cast<std::size_t>(fd)];
    if (from < 0) continue;
    if (from == fd) {
      // Already in place; only the close-on-exec flag must go.
      ::fcntl(fd, F_SETFD, 0);
    } else if (::dup2(from, fd) < 0) {
      child_failed(report_fd, errno);
    }
  }
  for (std::size_t i = 0; i < plan.passed_count; ++i) {
    if (::dup2(plan.passed[i], 3 + static_cast<int>(i)) < 0) child_failed(report_fd, errno);
  }
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) child_failed(report_fd, errno);
  ::execve(plan.path, plan.argv, plan.envp);
  child_failed(report_fd, errno);
}

// The thread that forks the children which must end with the program. The kernel sends the
// parent-death signal when the thread that forked the child ends, not the whole process: a
// child forked by a pool's worker would get it as soon as the pool retired that worker. This
// thread lasts as long as the program, so the signal comes exactly when the program ends.
class LastingForker {
 public:
  static LastingForker& instance() {
    static LastingForker* forker = new LastingForker();  // never freed: its thread never ends
    return *forker;
  }

  // Runs `job` on the lasting thread and answers its result.
  template <class Job>
  auto run(Job job) -> decltype(job()) {
    std::packaged_task<decltype(job())()> task(std::move(job));
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back([&task] { task(); });
    }
    changed_.notify_one();
    return result.get();
  }

 private:
  LastingForker() {
    std::thread([this] {
      while (true) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !jobs_.empty(); });
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
};

// Forks and executes `plan` on the lasting thread; the child's pid, or the error that kept it
// from running its program.
std::expected<pid_t, int> fork_and_exec(const ForkPlan& plan) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno);
  UniqueFd report_read(fds[0]);
  UniqueFd report_write(fds[1]);
  return LastingForker::instance().run([&]() -> std::expected<pid_t, int> {
    const pid_t pid = ::fork();
    if (pid < 0) return std::unexpected(errno);
    if (pid == 0) exec_child(plan, report_write.get());
    report_write.reset();
    // Both sides set the group, so that it exists whichever runs first.
    if (plan.new_process_group) ::setpgid(pid, pid);
    // The report pipe closes on a successful exec; a failure sends its errno first.
    int error = 0;
    ssize_t got;
    while ((got = ::read(report_read.get(), &error, sizeof error)) < 0 && errno == EINTR) {
    }
    if (got <= 0) return pid;
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  });
}
#endif

}  // namespace

ScopedSigpipeBlock::ScopedSigpipeBlock() {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE) == 1;
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_mask_);
}

ScopedSigpipeBlock::~ScopedSigpipeBlock() {
  const int saved = errno;
  if (!was_pending_) {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      sigset_t pipe_set;
      sigemptyset(&pipe_set);
      sigaddset(&pipe_set, SIGPIPE);
#ifdef __APPLE__
      int ignored;
      sigwait(&pipe_set, &ignored);
#else
      const timespec no_wait{0, 0};
      while (sigtimedwait(&pipe_set, nullptr, &no_wait) == -1 && errno == EINTR) {
      }
#endif
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  errno = saved;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::expected<Process, std::string> Process::start(const std::string& program,
                                                   const std::vector<std::string>& args,
                                                   const ProcessOptions& options) {
  if (program.empty()) return std::unexpected(system_text(ENOENT));
#ifdef __linux__
  if (options.parent_death_signal) return start_with_parent_death_signal(program, args, options);
#endif

  FileActions actions;
  UniqueFd parent_in, parent_out, parent_err;
  // The child's ends stay open here until the spawn has copied them.
  std::array<UniqueFd, 3> child_ends;
  const std::array<Stdio, 3> modes{options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    switch (modes[fd]) {
      case Stdio::inherit:
        break;
      case Stdio::null:
        posix_spawn_file_actions_addopen(actions.get(), fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
        break;
      case Stdio::pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        if (fd == 0) {
          child_ends[0] = std::move(pipe->read);
          parent_in = std::move(pipe->write);
        } else {
          child_ends[fd] = std::move(pipe->write);
          (fd == 1 ? parent_out : parent_err) = std::move(pipe->read);
        }
        posix_spawn_file_actions_adddup2(actions.get(), child_ends[fd].get(), fd);
        break;
      }
    }
  }
  // Each copy lands on its place with close-on-exec cleared.
  auto passed = copies_above_targets(options.passed_fds);
  if (!passed) return std::unexpected(passed.error());
  for (std::size_t i = 0; i < passed->size(); ++i) {
    posix_spawn_file_actions_adddup2(actions.get(), (*passed)[i].get(), 3 + static_cast<int>(i));
  }
  if (options.working_directory) {
    posix_spawn_file_actions_addchdir_np(actions.get(), options.working_directory->c_str());
  }

  SpawnAttributes attributes;
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // The child starts with no blocked signals and default handlers for the ones a parent
  // commonly ignores or blocks (a program that ignores SIGPIPE would pass that on).
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigmask(attributes.get(), &empty);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : kDefaultSignals) sigaddset(&defaults, sig);
  posix_spawnattr_setsigdefault(attributes.get(), &defaults);
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(attributes.get(), 0);
  }
  posix_spawnattr_setflags(attributes.get(), flags);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  std::vector<char*> envp;
  char** env = environ;
  if (options.environment) {
    for (const auto& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  const bool search_path = program.find('/') == std::string::npos;
  const int error =
      search_path ? posix_spawnp(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), env)
                  : posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), env);
  if (error != 0) return std::unexpected(system_text(error));
  return Process(pid, options.new_process_group, std::move(parent_in), std::move(parent_out),
                 std::move(parent_err));
}

#ifdef __linux__
std::expected<Process, std::string> Process::start_with_parent_death_signal(const std::string& program,
                                                                            const std::vector<std::string>& args,
                                                                            const ProcessOptions& options) {
  // The search the shell would do, done here: the child may only make system calls.
  std::string path = program;
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program);
    if (!found) return std::unexpected(system_text(ENOENT));
    path = found->string();
  }

  ForkPlan plan;
  UniqueFd parent_in, parent_out, parent_err;
  std::array<UniqueFd, 3> child_ends;  // closed here once the child has its copies
  const std::array<Stdio, 3> modes{options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    const auto index = static_cast<std::size_t>(fd);
    switch (modes[index]) {
      case Stdio::inherit:
        break;
      case Stdio::null: {
        UniqueFd null(::open("/dev/null", (fd == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC));
        if (!null) return std::unexpected(system_text(errno));
        child_ends[index] = std::move(null);
        break;
      }
      case Stdio::pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        if (fd == 0) {
          child_ends[0] = std::move(pipe->read);
          parent_in = std::move(pipe->write);
        } else {
          child_ends[index] = std::move(pipe->write);
          (fd == 1 ? parent_out : parent_err) = std::move(pipe->read);
        }
        break;
      }
    }
    plan.stdio[index] = child_ends[index].get();
  }
  auto passed = copies_above_targets(options.passed_fds);
  if (!passed) return std::unexpected(passed.error());
  std::vector<int> passed_numbers;
  for (const UniqueFd& copy : *passed) passed_numbers.push_back(copy.get());
  plan.passed = passed_numbers.data();
  plan.passed_count = passed_numbers.size();

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  plan.envp = environ;
  if (options.environment) {
    for (const auto& entry : *options.environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    plan.envp = envp.data();
  }
  const std::string working_directory = options.working_directory ? options.working_directory->string() : "";
  plan.path = path.c_str();
  plan.argv = argv.data();
  plan.working_directory = options.working_directory ? working_directory.c_str() : nullptr;
  plan.new_process_group = options.new_process_group;
  plan.death_signal = *options.parent_death_signal;
  plan.parent = ::getpid();

  auto pid = fork_and_exec(plan);
  if (!pid) return std::unexpected(system_text(pid.error()));
  return Process(*pid, options.new_process_group, std::move(parent_in), std::move(parent_out),
                 std::move(parent_err));
}
#endif

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::move(other.status_)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child this object held until now is ended and reaped by `previous`.
    Process previous(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::move(other.status_);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Process::~Process() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ > 0 && !status_) {
    kill(SIGKILL);
    wait();
  }
}

bool Process::write_stdin(std::string_view data) {
  if (!in_) return false;
  while (!data.empty()) {
    ssize_t n = write_without_sigpipe(in_.get(), data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        pollfd p{in_.get(), POLLOUT, 0};
        ::poll(&p, 1, -1);
        continue;
      }
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

ProcessOutput Process::communicate(std::string_view input, std::stop_token stop) {
  ProcessOutput output;
  // A stop request wakes the poll below through this pipe.
  UniqueFd wake_read;
  std::optional<UniqueFd> wake_write;
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible()) {
    if (auto pipe = make_pipe()) {
      wake_read = std::move(pipe->read);
      wake_write.emplace(std::move(pipe->write));
      ::fcntl(wake_write->get(), F_SETFL, ::fcntl(wake_write->get(), F_GETFL) | O_NONBLOCK);
      on_stop.emplace(stop, std::function<void()>([fd = wake_write->get()] {
                        const char byte = 1;
                        (void)!::write(fd, &byte, 1);
                      }));
    }
  }
  if (in_) {
    if (input.empty()) {
      in_.reset();
    } else {
      ::fcntl(in_.get(), F_SETFL, ::fcntl(in_.get(), F_GETFL) | O_NONBLOCK);
    }
  }
  char buffer[65536];
  while (in_ || out_ || err_) {
    if (stop.stop_requested()) {
      in_.reset();
      out_.reset();
      err_.reset();
      output.status = terminate();
      return output;
    }
    std::array<pollfd, 4> fds{};
    std::array<UniqueFd*, 4> owners{};
    nfds_t count = 0;
    if (wake_read) {
      fds[count] = {wake_read.get(), POLLIN, 0};
      owners[count++] = &wake_read;
    }
    if (in_) {
      fds[count] = {in_.get(), POLLOUT, 0};
      owners[count++] = &in_;
    }
    if (out_) {
      fds[count] = {out_.get(), POLLIN, 0};
      owners[count++] = &out_;
    }
    if (err_) {
      fds[count] = {err_.get(), POLLIN, 0};
      owners[count++] = &err_;
    }
    if (::poll(fds.data(), count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      UniqueFd& fd = *owners[i];
      if (&fd == &wake_read) continue;  // seen at the top of the loop
      if (&fd == &in_) {
        ssize_t n = write_without_sigpipe(fd.get(), input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || input.empty()) fd.reset();
        continue;
      }
      ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        (&fd == &out_ ? output.out : output.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        fd.reset();
      }
    }
  }
  on_stop.reset();
  if (stop.stop_requested()) {
    output.status = terminate();
    return output;
  }
  output.status = wait();
  return output;
}

ExitStatus Process::terminate(std::chrono::milliseconds grace) {
  if (try_wait()) return *status_;
  kill(SIGTERM);
  if (auto status = wait_for(grace)) return *status;
  kill(SIGKILL);
  return wait();
}

ExitStatus Process::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return {};
  int raw = 0;
  while (::waitpid(pid_, &raw, 0) < 0) {
    if (errno != EINTR) {
      status_ = ExitStatus{};
      return *status_;
    }
  }
  status_ = decode_status(raw);
  return *status_;
}

std::optional<ExitStatus> Process::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return ExitStatus{};
  int raw = 0;
  pid_t done = ::waitpid(pid_, &raw, WNOHANG);
  if (done == 0) return std::nullopt;
  status_ = done < 0 ? ExitStatus{} : decode_status(raw);
  return status_;
}

std::optional<ExitStatus> Process::wait_for(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(1);
  while (true) {
    if (auto status = try_wait()) return status;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

bool Process::kill(int signal) {
  if (pid_ <= 0 || status_) return false;
  return ::kill(own_group_ ? -pid_ : pid_, signal) == 0;
}

void Process::detach() {
  in_.reset();
  out_.reset();
  err_.reset();
  if (pid_ > 0 && !status_) {
    std::thread([pid = pid_] {
      int raw = 0;
      while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  pid_ = -1;
}

std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      const ProcessOptions& options, std::stop_token stop) {
  auto process = Process::start(program, args, options);
  if (!process) return std::unexpected(process.error());
  return process->communicate({}, std::move(stop));
}

std::expected<ProcessOutput, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args) {
  ProcessOptions options;
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  return run_process(program, args, options);
}

std::optional<std::filesystem::path> find_executable(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return std::filesystem::path(name);
    return std::nullopt;
  }
  const char* path_variable = std::getenv("PATH");
  std::string_view dirs = path_variable != nullptr ? path_variable : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    // An empty entry means the current directory, as for the shell.
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> executable_dir() {
#ifdef __APPLE__
  char buffer[4096];
  std::uint32_t size = sizeof buffer;
  if (_NSGetExecutablePath(buffer, &size) != 0) return std::nullopt;
  std::error_code error;
  auto path = std::filesystem::canonical(buffer, error);
  if (error) return std::nullopt;
  return path.parent_path();
#else
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return path.parent_path();
#endif
}

}  // namespace ravo
