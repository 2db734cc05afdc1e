// The running program's end of the single-instance socket, with a QCoreApplication and a real
// local socket (no display): answers written from commands' threads reach the caller, and a
// caller that hangs up, or a server that goes, before the answer is no harm.
#include "instance_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "cli/instance_socket.h"
#include "temp_home.h"

namespace ravo {
namespace {
using namespace std::chrono_literals;
using ravo::testing::TempHome;

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "instance_server_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the GUI thread's events until `done` or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class InstanceServerTest : public ::testing::Test {
 protected:
  InstanceServerTest() {
    application();
    server = std::make_unique<InstanceServer>(
        [this](const std::vector<std::string>& args, std::shared_ptr<cli::Answer> answer) {
          std::lock_guard lock(mutex);
          received.push_back(args);
          answers.push_back(std::move(answer));
        });
    EXPECT_TRUE(server->listen(socket_path));
  }
  // A caller that has sent its request and waits for the answer.
  int call(const std::vector<std::string>& args) {
    auto connected = instance::connect(socket_path);
    EXPECT_TRUE(connected.has_value() && connected->has_value());
    if (!connected || !*connected) return -1;
    const int fd = **connected;
    const std::string line = instance::request_line(args);
    EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    return fd;
  }
  std::size_t answers_owed() {
    std::lock_guard lock(mutex);
    return answers.size();
  }
  // Everything the caller receives until the server hangs up.
  static std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    pump_until([&] {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
      return got == 0;
    });
    return text;
  }

  TempHome home;
  const std::filesystem::path socket_path = home.root() / "ravo.socket";
  std::unique_ptr<InstanceServer> server;
  std::mutex mutex;
  std::vector<std::vector<std::string>> received;
  std::vector<std::shared_ptr<cli::Answer>> answers;
};

TEST_F(InstanceServerTest, AnAnswerFromACommandsThreadReachesTheCaller) {
  const int fd = call({"capture", "region"});
  ASSERT_TRUE(pump_until([&] { return answers_owed() == 1; }));
  EXPECT_EQ(received.front(), (std::vector<std::string>{"capture", "region"}));
  std::thread([answer = answers.front()] {
    answer->out("saved");
    answer->finish(0);
  }).join();
  EXPECT_EQ(read_all(fd), instance::out_line("saved") + instance::exit_line(0));
  ::close(fd);
}

// An interrupted `ravo capture`: the caller is gone, and its socket with it, before the
// command answers from its threads.
TEST_F(InstanceServerTest, ACallerThatHungUpIsNoHarm) {
  const int gone = call({"capture", "fullscreen"});
  ASSERT_TRUE(pump_until([&] { return answers_owed() == 1; }));
  ::close(gone);
  pump_until([] { return false; }, 200ms);  // the server sees the hang-up and drops the socket

  std::atomic<bool> answering{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([answer = answers.front()] {
      for (int i = 0; i < 200; ++i) answer->out("line " + std::to_string(i));
      answer->finish(1);
    });
  }
  std::thread done([&] {
    for (auto& thread : threads) thread.join();
    answering = false;
  });
  pump_until([&] { return !answering; });
  done.join();
  pump_until([] { return false; }, 100ms);

  // The server goes on serving the next caller.
  const int next = call({"record", "toggle"});
  ASSERT_TRUE(pump_until([&] { return answers_owed() == 2; }));
  answers.back()->finish(0);
  EXPECT_EQ(read_all(next), instance::exit_line(0));
  ::close(next);
}

TEST_F(InstanceServerTest, AnAnswerAfterTheServerWentIsDropped) {
  const int fd = call({"capture", "region"});
  ASSERT_TRUE(pump_until([&] { return answers_owed() == 1; }));
  server.reset();
  std::thread([answer = answers.front()] {
    answer->out("too late");
    answer->finish(0);
  }).join();
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(read_all(fd), "") << "the caller sees the hang-up, nothing else";
  ::close(fd);
}

}  // namespace
}  // namespace ravo
