#include "platform/process.h"

#include <fcntl.h>

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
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
  int first[2];
  int second[2];
  ASSERT_EQ(::pipe2(first, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(second, O_CLOEXEC), 0);
  UniqueFd first_read(first[0]), first_write(first[1]), second_read(second[0]), second_write(second[1]);
  ASSERT_TRUE(::write(first_write.get(), "one", 3) == 3 && ::write(second_write.get(), "two", 3) == 3);
  first_write.reset();
  second_write.reset();
  ProcessOptions options = piped_output();
  options.passed_fds = {second_read.get(), first_read.get()};
  auto run = run_process("sh", {"-c", "cat <&3; echo; cat <&4"}, options);
  ASSERT_TRUE(run);
  EXPECT_EQ(run->out, "two\none");
  EXPECT_TRUE(run->status.success()) << run->err;
  EXPECT_GE(::fcntl(second_read.get(), F_GETFD), 0);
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

}  // namespace
}  // namespace ravo
