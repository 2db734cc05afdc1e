#include "app/core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <thread>

#include "capture/system_capture_tool.h"
#include "command_runner.h"
#include "dispatch/cancellation.h"
#include "fake_cloud.h"
#include "fake_program.h"
#include "fake_shell.h"
#include "storage/config.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Collects the answers of commands started with `start` so a test can wait for them.
class Answers {
 public:
  Reply reply() {
    return [this](CommandResult result) {
      std::lock_guard lock(mutex_);
      results_.push_back(std::move(result));
      changed_.notify_all();
    };
  }
  bool wait_for_count(std::size_t count, std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return results_.size() >= count; });
  }
  std::vector<CommandResult> all() {
    std::lock_guard lock(mutex_);
    return results_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CommandResult> results_;
};

bool process_alive(pid_t pid) { return ::kill(pid, 0) == 0; }

class CoreShutdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppConfig config;
    config.auth_token = "stored-token";
    ASSERT_TRUE(AppConfig::save(config));
    ProgramConfig& program = core.context().program;
    program.api_base = program.web_base = silent.base();
    program.service_request_timeout = 120s;  // the stall outlasts any test; only quitting ends it
    // A selection the user never finishes; the script records its pid first.
    programs.add("ravo-screencapture", "echo $$ >> '" + (home.root() / "pids").string() + "'\nexec sleep 120");
  }
  std::vector<pid_t> tool_pids() {
    std::vector<pid_t> pids;
    std::istringstream lines(testing::read_file(home.root() / "pids"));
    for (pid_t pid; lines >> pid;) pids.push_back(pid);
    return pids;
  }
  void wait_for_tools(std::size_t count) {
    for (int i = 0; i < 500; ++i) {
      std::error_code error;
      if (fs::exists(home.root() / "pids", error) && tool_pids().size() >= count) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "the capture tool did not start";
  }
  void start_uploads(int count) {
    const fs::path file = home.root() / "shot.png";
    testing::write_file(file, std::string(4096, 'x'));
    for (int i = 0; i < count; ++i) {
      core.dispatcher().dispatch("upload_file", {{"filePath", file.string()}}, answers.reply());
    }
  }

  testing::TempHome home;
  testing::FakePrograms programs{home.root() / "bin"};
  testing::SilentPort silent;
  testing::FakeShell shell;
  // Declared before the core: bodies still running when the core ends answer into it.
  Answers answers;
  Core core{shell};
};

TEST_F(CoreShutdownTest, QuittingAbortsStalledUploadsAndEndsOpenSelectionsInTime) {
  start_uploads(8);
  core.dispatcher().dispatch("capture_region_interactive", Json::object(), answers.reply());
  wait_for_tools(1);
  // The tray's selection runs outside any command.
  std::thread tray([] { (void)capture_tool::run(capture_tool::interactive_selection_args("/nowhere/x.png")); });
  wait_for_tools(2);
  std::this_thread::sleep_for(200ms);  // the uploads are in their stalled request by now

  const auto began = Clock::now();
  EXPECT_TRUE(core.shutdown(began + 2s));
  EXPECT_LT(Clock::now() - began, 2s);
  tray.join();

  // The running bodies still answered, with the transfer's cancellation as their failure.
  ASSERT_TRUE(answers.wait_for_count(9, 1s));
  int cancelled_uploads = 0;
  for (const CommandResult& result : answers.all()) {
    ASSERT_TRUE(result.has_value());
    if (result->contains("link")) {
      EXPECT_EQ((*result)["success"], false);
      cancelled_uploads += (*result)["error"].get<std::string>().find("cancelled") != std::string::npos;
    }
  }
  EXPECT_EQ(cancelled_uploads, 8);
  for (pid_t pid : tool_pids()) EXPECT_FALSE(process_alive(pid)) << "capture tool " << pid << " still runs";
}

TEST_F(CoreShutdownTest, HooksRunFirstInOrderWithTheDeadlineThenWorkIsStopped) {
  std::vector<std::string> steps;
  const auto deadline = Clock::now() + 1500ms;
  core.on_shutdown([&](Clock::time_point given) {
    EXPECT_EQ(given, deadline);
    EXPECT_FALSE(core.stopping().stop_requested());
    steps.push_back("recording");
  });
  core.on_shutdown([&](Clock::time_point) { steps.push_back("updater"); });
  core.on_shutdown([&](Clock::time_point) { throw std::runtime_error("a failing step"); });
  core.on_shutdown([&](Clock::time_point) { steps.push_back("after the failure"); });

  EXPECT_TRUE(core.shutdown(deadline));
  EXPECT_EQ(steps, (std::vector<std::string>{"recording", "updater", "after the failure"}));
  EXPECT_TRUE(core.stopping().stop_requested());

  // Once down: no hook is taken, no command runs, and a second call is harmless.
  core.on_shutdown([&](Clock::time_point) { steps.push_back("late"); });
  EXPECT_TRUE(core.shutdown());
  EXPECT_EQ(steps.size(), 3u);
  core.dispatcher().dispatch("get_settings", Json::object(), answers.reply());
  ASSERT_TRUE(answers.wait_for_count(1, 1s));
  EXPECT_EQ(answers.all()[0], CommandResult(std::unexpected(std::string(
                                  "Command get_settings refused: the program is quitting"))));
}

TEST_F(CoreShutdownTest, ShortCommandsAnswerWhileUploadsStallAndASelectionIsOpen) {
  start_uploads(8);
  core.dispatcher().dispatch("capture_region_interactive", Json::object(), answers.reply());
  wait_for_tools(1);
  for (const char* quick : {"get_settings", "get_temp_path", "get_upload_history"}) {
    std::promise<CommandResult> answer;
    const auto sent = Clock::now();
    ASSERT_TRUE(core.dispatcher().dispatch(quick, {{"extension", "png"}},
                                           [&](CommandResult r) { answer.set_value(std::move(r)); }));
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << quick << " waited behind the stalled ones";
    EXPECT_TRUE(future.get().has_value()) << quick;
  }
  EXPECT_TRUE(answers.all().empty());
}

TEST_F(CoreShutdownTest, DrainAtTheEndOfInputStillAnswersEverything) {
  programs.add("ravo-screencapture", "exit 1");
  for (int i = 0; i < 6; ++i) {
    core.dispatcher().dispatch("capture_region_interactive", Json::object(), answers.reply());
  }
  core.drain();
  EXPECT_EQ(answers.all().size(), 6u);
}

}  // namespace
}  // namespace ravo
