#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <thread>

#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempHome;
using testing::write_file;

ProcessOptions piped_output() {
  ProcessOptions options;
  options.out = Stdio::pipe;
  options.err = Stdio::pipe;
  return options;
}

// No process table entry at all: ended and reaped.
bool reaped(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

// Still running (a zombie has ended; whoever reaps it is not always us).
bool running(pid_t pid) {
  std::string stat = testing::read_file("/proc/" + std::to_string(pid) + "/stat");
  auto end = stat.rfind(')');
  if (end == std::string::npos || end + 2 >= stat.size()) return false;
  const char state = stat[end + 2];
  return state != 'Z' && state != 'X';
}

TEST(ProcessTest, CollectsBothStreamsAndTheExitCode) {
  auto run = run_process("/bin/sh", {"-c", "printf out; printf err >&2; exit 3"});
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "out");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->status.code, 3);
  EXPECT_FALSE(run->status.signal);
  EXPECT_FALSE(run->status.success());
}

TEST(ProcessTest, ArgumentsReachTheProgramVerbatimWithoutAShell) {
  const std::vector<std::string> args = {"a b", "$HOME", "`id`", "; rm -rf x", "*", "", "quote\"s"};
  std::vector<std::string> printf_args = {"%s|"};
  printf_args.insert(printf_args.end(), args.begin(), args.end());
  auto run = run_process("printf", printf_args);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, "a b|$HOME|`id`|; rm -rf x|*||quote\"s|");
}

TEST(ProcessTest, ProgramsThatCannotStartFailWithTheSystemsReason) {
  TempHome home;
  const fs::path not_executable = home.root() / "plain.txt";
  write_file(not_executable, "echo hi\n");

  auto missing = Process::start("ravo-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");

  auto refused = Process::start(not_executable.string(), {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Permission denied");
}

TEST(ProcessTest, ReportsTheSignalThatEndedTheChild) {
  auto run = run_process("/bin/sh", {"-c", "kill -TERM $$"});
  ASSERT_TRUE(run);
  EXPECT_FALSE(run->status.code);
  EXPECT_EQ(run->status.signal, SIGTERM);
  EXPECT_FALSE(run->status.success());
}

TEST(ProcessTest, FeedsInputLargerThanAPipeWhileReadingOutput) {
  // cat echoes as it reads: without polling both directions the two full pipes would deadlock.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 997) input[i] = static_cast<char>('a' + i % 26);
  ProcessOptions options = piped_output();
  options.in = Stdio::pipe;
  auto cat = Process::start("cat", {}, options);
  ASSERT_TRUE(cat) << cat.error();
  auto output = cat->communicate(input);
  EXPECT_TRUE(output.status.success());
  EXPECT_EQ(output.out.size(), input.size());
  EXPECT_TRUE(output.out == input);
}

TEST(ProcessTest, WritingToAChildThatStoppedReadingFailsWithoutKillingUs) {
  ProcessOptions options;
  options.in = Stdio::pipe;
  auto child = Process::start("true", {}, options);
  ASSERT_TRUE(child);
  child->wait();
  // The default reaction to SIGPIPE would end this test program here.
  EXPECT_FALSE(child->write_stdin(std::string(1 << 20, 'x')));
}

TEST(ProcessTest, PipeEndsDoNotLeakIntoOtherChildren) {
  ProcessOptions options = piped_output();
  options.in = Stdio::pipe;
  auto cat = Process::start("cat", {}, options);
  ASSERT_TRUE(cat);
  // Started afterwards and still running: had it inherited cat's input pipe, cat would never
  // see the end of its input.
  auto bystander = Process::start("sleep", {"30"});
  ASSERT_TRUE(bystander);
  ASSERT_TRUE(cat->write_stdin("hello"));
  cat->close_stdin();
  auto finished = cat->wait_for(5s);
  ASSERT_TRUE(finished) << "cat still waits for input";
  EXPECT_TRUE(finished->success());
}

// Passed descriptors arrive as 3, 4, … in order, also where one of them already has the number
// another must get (in a test program the first pipe usually is 3 and 4); the parent's copies
// stay its own.
TEST(ProcessTest, PassedDescriptorsArriveInOrderFromThree) {
  // Both start roads: the plain spawn, and the fork for children that end with the program.
  for (const std::optional<int> death_signal : {std::optional<int>{}, std::optional<int>{SIGTERM}}) {
    SCOPED_TRACE(death_signal ? "fork road" : "spawn road");
    int first[2];
    int second[2];
    ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
    UniqueFd first_read(first[0]), first_write(first[1]), second_read(second[0]), second_write(second[1]);
    ASSERT_TRUE(::write(first_write.get(), "one", 3) == 3 && ::write(second_write.get(), "two", 3) == 3);
    first_write.reset();
    second_write.reset();
    ProcessOptions options = piped_output();
    options.parent_death_signal = death_signal;
    options.passed_fds = {second_read.get(), first_read.get()};
    auto run = run_process("sh", {"-c", "cat <&3; echo; cat <&4"}, options);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->out, "two\none");
    EXPECT_TRUE(run->status.success()) << run->err;
    EXPECT_GE(::fcntl(second_read.get(), F_GETFD), 0);
  }
}

TEST(ProcessTest, WorkingDirectoryAndEnvironmentAreTheGivenOnes) {
  TempHome home;
  ProcessOptions options = piped_output();
  options.working_directory = home.root();
  options.environment = std::vector<std::string>{"RAVO_PROBE=one two", "PATH=/usr/bin:/bin"};
  auto run = run_process("/bin/sh", {"-c", "pwd; printf '%s|%s' \"$RAVO_PROBE\" \"${HOME-unset}\""}, options);
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, fs::canonical(home.root()).string() + "\none two|unset");
}

TEST(ProcessTest, WaitForGivesUpOnARunningChildAndKillEndsIt) {
  auto sleeper = Process::start("sleep", {"30"});
  ASSERT_TRUE(sleeper);
  EXPECT_FALSE(sleeper->try_wait());
  EXPECT_FALSE(sleeper->wait_for(50ms));
  ASSERT_TRUE(sleeper->kill(SIGKILL));
  EXPECT_EQ(sleeper->wait().signal, SIGKILL);
  EXPECT_FALSE(sleeper->kill(SIGKILL)) << "a reaped child must not be signalled: its pid may be reused";
}

TEST(ProcessTest, AProcessGroupCarriesTheSignalToGrandchildren) {
  ProcessOptions options = piped_output();
  options.new_process_group = true;
  auto shell = Process::start("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, options);
  ASSERT_TRUE(shell);
  std::string line;
  char c;
  while (::read(shell->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  ASSERT_TRUE(shell->kill(SIGTERM));
  EXPECT_EQ(shell->wait().signal, SIGTERM);
  // The grandchild is not ours to reap, so a zombie of it counts as ended.
  for (int i = 0; i < 200 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

TEST(ProcessTest, DroppingAProcessEndsAndReapsItsChild) {
  pid_t pid = 0;
  {
    auto sleeper = Process::start("sleep", {"30"});
    ASSERT_TRUE(sleeper);
    pid = sleeper->pid();
  }
  EXPECT_TRUE(reaped(pid)) << "left running or as a zombie";
}

TEST(ProcessTest, ADetachedChildRunsOnAndIsReaped) {
  TempHome home;
  const fs::path marker = home.root() / "done";
  auto child = Process::start("/bin/sh", {"-c", "sleep 0.2; touch \"$0\"", marker.string()});
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  child->detach();
  for (int i = 0; i < 500 && !fs::exists(marker); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(fs::exists(marker));
  for (int i = 0; i < 200 && !reaped(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(reaped(pid)) << "a zombie was left behind";
}

TEST(ProcessTest, FindsExecutablesOnThePathOnly) {
  TempHome home;
  const fs::path dir = home.root() / "bin";
  write_file(dir / "ravo-tool", "#!/bin/sh\n");
  write_file(dir / "ravo-data", "not a program\n");
  fs::permissions(dir / "ravo-tool", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

  EXPECT_EQ(find_executable("ravo-tool"), dir / "ravo-tool");
  EXPECT_FALSE(find_executable("ravo-data"));
  EXPECT_FALSE(find_executable("ravo-no-such-program"));
  EXPECT_EQ(find_executable((dir / "ravo-tool").string()), dir / "ravo-tool");
  setenv("PATH", old_path.c_str(), 1);
}

TEST(ProcessTest, ExecutableDirHoldsThisTestProgram) {
  auto dir = executable_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(fs::exists(*dir / "process_test"));
}


TEST(ProcessTest, AStopRequestEndsTheChildAndAnswersHowItEnded) {
  struct Case {
    const char* name;
    const char* script;
    int signal;
  };
  // A child that obeys SIGTERM, and one that ignores it and must be killed after the grace.
  for (const Case& c : {Case{"obeys", "exec sleep 60", SIGTERM}, Case{"ignores", "trap '' TERM; sleep 60 & wait; sleep 60", SIGKILL}}) {
    ProcessOptions options;
    options.out = Stdio::pipe;
    options.new_process_group = true;
    auto child = Process::start("/bin/sh", {"-c", c.script}, options);
    ASSERT_TRUE(child) << child.error();
    std::stop_source stop;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stop.request_stop();
    });
    const auto began = std::chrono::steady_clock::now();
    ProcessOutput output = child->communicate({}, stop.get_token());
    const auto took = std::chrono::steady_clock::now() - began;
    stopper.join();
    EXPECT_EQ(output.status.signal, c.signal) << c.name;
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;
  }
}

// The two ways a child starts: posix_spawn, and fork + exec for a child that must end with the
// program. Both must give the same child: streams, environment, folder, group, errors.
class BothStartRoads : public ::testing::TestWithParam<std::optional<int>> {
 protected:
  ProcessOptions options(ProcessOptions base = {}) const {
    base.parent_death_signal = GetParam();
    return base;
  }
};

TEST_P(BothStartRoads, StreamsExitCodeFolderAndEnvironment) {
  TempHome home;
  ProcessOptions base = piped_output();
  base.working_directory = home.root();
  base.environment = std::vector<std::string>{"RAVO_PROBE=one two", "PATH=/usr/bin:/bin"};
  auto run = run_process("/bin/sh", {"-c", "pwd; printf '%s|%s' \"$RAVO_PROBE\" \"${HOME-unset}\"; printf err >&2; exit 3"},
                         options(base));
  ASSERT_TRUE(run) << run.error();
  EXPECT_EQ(run->out, fs::canonical(home.root()).string() + "\none two|unset");
  EXPECT_EQ(run->err, "err");
  EXPECT_EQ(run->status.code, 3);
}

TEST_P(BothStartRoads, ProgramsThatCannotStartFailWithTheSystemsReason) {
  TempHome home;
  write_file(home.root() / "plain.txt", "echo hi\n");
  struct Case {
    std::string program;
    std::string error;
  };
  for (const Case& c : {Case{"ravo-no-such-program", "No such file or directory"},
                        Case{(home.root() / "missing").string(), "No such file or directory"},
                        Case{(home.root() / "plain.txt").string(), "Permission denied"}}) {
    auto started = Process::start(c.program, {}, options());
    ASSERT_FALSE(started) << c.program;
    EXPECT_EQ(started.error(), c.error) << c.program;
  }
  ProcessOptions elsewhere = options();
  elsewhere.working_directory = home.root() / "no-such-folder";
  auto refused = Process::start("true", {}, elsewhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "No such file or directory");
}

// One hexadecimal signal mask line of /proc/<pid>/status ("SigBlk", "SigIgn").
std::uint64_t signal_mask(pid_t pid, const std::string& field) {
  const std::string status = testing::read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find(field + ":\t");
  if (at == std::string::npos) return ~std::uint64_t{0};
  return std::stoull(status.substr(at + field.size() + 2, 16), nullptr, 16);
}

TEST_P(BothStartRoads, ChildStartsWithDefaultSignalHandling) {
  // This program ignoring SIGTERM and blocking SIGINT must not pass that on.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGTERM, &ignore, &previous);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  auto sleeper = Process::start("sleep", {"30"}, options());
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGTERM, &previous, nullptr);
  ASSERT_TRUE(sleeper) << sleeper.error();
  EXPECT_EQ(signal_mask(sleeper->pid(), "SigBlk"), 0u);
  EXPECT_EQ(signal_mask(sleeper->pid(), "SigIgn") & (std::uint64_t{1} << (SIGTERM - 1)), 0u);
  ASSERT_TRUE(sleeper->kill(SIGTERM));
  EXPECT_EQ(sleeper->wait().signal, SIGTERM);
}

TEST_P(BothStartRoads, PipeEndsDoNotLeakIntoOtherChildren) {
  ProcessOptions base = piped_output();
  base.in = Stdio::pipe;
  auto cat = Process::start("cat", {}, options(base));
  ASSERT_TRUE(cat) << cat.error();
  // Started afterwards, the other way, and still running: had it inherited cat's input pipe,
  // cat would never see the end of its input.
  ProcessOptions other;
  if (!GetParam()) other.parent_death_signal = SIGTERM;
  auto bystander = Process::start("sleep", {"30"}, other);
  ASSERT_TRUE(bystander);
  ASSERT_TRUE(cat->write_stdin("hello"));
  cat->close_stdin();
  auto finished = cat->wait_for(5s);
  ASSERT_TRUE(finished) << "cat still waits for input";
  EXPECT_TRUE(finished->success());
}

TEST_P(BothStartRoads, AProcessGroupCarriesTheSignalToGrandchildren) {
  ProcessOptions base = piped_output();
  base.new_process_group = true;
  auto shell = Process::start("/bin/sh", {"-c", "sleep 30 & echo $!; wait"}, options(base));
  ASSERT_TRUE(shell);
  std::string line;
  char c;
  while (::read(shell->stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  const pid_t grandchild = std::stoi(line);
  EXPECT_EQ(::getpgid(shell->pid()), shell->pid());
  ASSERT_TRUE(shell->kill(SIGTERM));
  EXPECT_EQ(shell->wait().signal, SIGTERM);
  for (int i = 0; i < 200 && running(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(running(grandchild));
}

INSTANTIATE_TEST_SUITE_P(Roads, BothStartRoads, ::testing::Values(std::nullopt, std::optional<int>(SIGTERM)),
                         [](const auto& info) { return info.param ? "ends_with_parent" : "spawned"; });

#ifdef __linux__
struct ParentEndCase {
  std::string name;
  std::optional<int> parent_death_signal;
  // What the child leaves in its mark file as it ends: the name of the signal it trapped.
  // None: it runs on and leaves nothing.
  std::optional<std::string> mark;
};

class WhenTheProgramIsKilled : public ::testing::TestWithParam<ParentEndCase> {};

// A child that ends on TERM, INT or HUP only after writing the signal's name, as FFmpeg ends
// only after finishing its last fragment: a SIGKILL in place of the asked-for signal would end
// it too, but without the mark.
constexpr const char* kTrappingChild =
    "for sig in TERM INT HUP; do trap \"echo $sig > '$0'; exit 0\" $sig; done\n"
    ": > \"$1\"\n"
    "while :; do sleep 0.05; done\n";

// A program killed with SIGKILL runs no code of its own any more: only the kernel can end the
// child then, with the signal the child asked for.
TEST_P(WhenTheProgramIsKilled, TheChildGetsTheSignalItAskedFor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The dying program is this test run again from the start, so places both know are needed:
  // they are named after this process, the dying one's parent.
  const auto place = [](pid_t test_process, const char* kind) {
    return fs::temp_directory_path() / ("ravo-process-test-" + std::to_string(test_process) + "." + kind);
  };
  const std::optional<int> signal = GetParam().parent_death_signal;
  fs::remove(place(::getpid(), "mark"));
  EXPECT_EXIT(
      {
        // The child must not keep the death test's own pipe open: gtest waits for its end.
        for (int fd = 3; fd < 1024; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ProcessOptions options;
        options.parent_death_signal = signal;
        const fs::path ready = place(::getppid(), "ready");
        auto child = Process::start("/bin/sh", {"-c", kTrappingChild, place(::getppid(), "mark").string(), ready.string()},
                                    options);
        if (!child) ::_exit(2);
        // Dying before the child's traps are set would prove nothing.
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(10ms);
        if (!fs::exists(ready)) ::_exit(3);
        write_file(place(::getppid(), "pid"), std::to_string(child->pid()));
        ::kill(::getpid(), SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  const pid_t child = std::stoi(testing::read_file(place(::getpid(), "pid")));
  fs::remove(place(::getpid(), "pid"));
  fs::remove(place(::getpid(), "ready"));
  // Within a second, as the kernel delivers it at once and the child's sleeps are short.
  for (int i = 0; i < 100 && running(child); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(!running(child), GetParam().mark.has_value());
  if (running(child)) ::kill(child, SIGKILL);  // the control row's orphan
  const fs::path mark = place(::getpid(), "mark");
  if (GetParam().mark) {
    EXPECT_EQ(testing::read_file(mark), *GetParam().mark + "\n") << "the child did not get the signal it asked for";
  } else {
    EXPECT_FALSE(fs::exists(mark));
  }
  fs::remove(mark);
}

INSTANTIATE_TEST_SUITE_P(Cases, WhenTheProgramIsKilled,
                         ::testing::Values(ParentEndCase{"asked_for_term", SIGTERM, "TERM"},
                                           ParentEndCase{"asked_for_hang_up", SIGHUP, "HUP"},
                                           ParentEndCase{"plain_child_runs_on", std::nullopt, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(ProcessEndsWithParent, OutlivesTheThreadThatStartedIt) {
  // The kernel watches the thread that forked the child, not the process: a child that a
  // short-lived worker thread forked itself would get its signal when that thread ends.
  ProcessOptions options;
  options.parent_death_signal = SIGTERM;
  std::optional<Process> child;
  std::thread([&] {
    auto started = Process::start("sleep", {"30"}, options);
    if (started) child.emplace(std::move(*started));
  }).join();
  ASSERT_TRUE(child);
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(running(child->pid()));
  EXPECT_FALSE(child->try_wait());
}
#endif

}  // namespace
}  // namespace ravo
