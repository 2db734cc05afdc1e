#include "headless_scenario.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

namespace ravo::testing {

using namespace std::chrono_literals;

namespace {
std::string g_ravo;
std::string g_devserver;
}  // namespace

std::optional<std::string> LineReader::next(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto end = buffer_.find('\n'); end != std::string::npos) {
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd waiting{fd_, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd_, chunk, sizeof chunk);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

const std::string& ravo_program() { return g_ravo; }
const std::string& devserver_program() { return g_devserver; }

int run_scenarios(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--ravo") g_ravo = argv[++i];
    if (flag == "--devserver") g_devserver = argv[++i];
  }
  return RUN_ALL_TESTS();
}

void HeadlessScenario::SetUp() {
  ASSERT_FALSE(g_ravo.empty()) << "pass --ravo <path>";
  ASSERT_FALSE(g_devserver.empty()) << "pass --devserver <path>";
}

void HeadlessScenario::TearDown() {
  if (ravo) {
    ravo->kill(SIGKILL);
    ravo->wait();
  }
  if (devserver) {
    devserver->kill(SIGTERM);
    if (!devserver->wait_for(5s)) devserver->kill(SIGKILL);
  }
}

void HeadlessScenario::start_devserver(const std::vector<std::string>& extra) {
  std::vector<std::string> args{"--port", "0", "--data", (home.root() / "service").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto server = Process::start(g_devserver, args, {.in = Stdio::null, .out = Stdio::pipe, .err = Stdio::null});
  ASSERT_TRUE(server.has_value()) << server.error();
  devserver.emplace(std::move(*server));
  devserver_lines.emplace(devserver->stdout_fd());
}

std::string HeadlessScenario::devserver_address() {
  const std::string prefix = "Ravo dev server listening on ";
  while (auto line = devserver_lines->next(10s)) {
    if (line->starts_with(prefix)) return line->substr(prefix.size());
  }
  return "";
}

void HeadlessScenario::use_service_at(const std::string& base) {
  setenv("RAVO_API_BASE", base.c_str(), 1);
  setenv("RAVO_WEB_BASE", base.c_str(), 1);
  unsetenv("RAVO_CA_FILE");
}

void HeadlessScenario::launch_ravo(const std::string& program, ProcessOptions options) {
  auto started = Process::start(program, {"--headless"}, options);
  ASSERT_TRUE(started.has_value()) << started.error();
  ravo.emplace(std::move(*started));
  replies.emplace(ravo->stdout_fd());
}

void HeadlessScenario::start_ravo() {
  launch_ravo(g_ravo, {.in = Stdio::pipe, .out = Stdio::pipe, .err = Stdio::null});
}

Json HeadlessScenario::call(const std::string& command, const Json& args) {
  const int id = ++last_id_;
  Json request = {{"id", id}, {"cmd", command}, {"args", args}};
  EXPECT_TRUE(ravo->write_stdin(request.dump() + "\n"));
  while (auto line = replies->next(reply_wait)) {
    Json reply = Json::parse(*line, nullptr, false);
    if (reply.is_object() && reply.value("id", Json()) == Json(id)) return reply;
  }
  ADD_FAILURE() << "no reply to " << command;
  return Json::object();
}

Json HeadlessScenario::value_of(const std::string& command, const Json& args) {
  Json reply = call(command, args);
  EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
  return reply.value("value", Json());
}

}  // namespace ravo::testing
