// The update road end to end: the real `ravo --headless` (version 5.0.1) against the real
// `ravo-devserver` offering 5.0.2, with a temporary HOME and stand-ins for the notifier and the
// opener on PATH. Paths of both programs come as arguments:
//   headless_update_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "dispatch/json.h"
#include "fake_program.h"
#include "platform/process.h"
#include "temp_home.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

std::string g_ravo;
std::string g_devserver;

// Reads one line from a pipe, waiting at most `timeout`; nothing at the end of the stream.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  std::optional<std::string> next(std::chrono::milliseconds timeout) {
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

 private:
  int fd_;
  std::string buffer_;
};

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class UpdateScenario : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(g_ravo.empty()) << "pass --ravo <path>";
    ASSERT_FALSE(g_devserver.empty()) << "pass --devserver <path>";
    auto server = Process::start(g_devserver,
                                 {"--port", "0", "--data", (home.root() / "service").string(),
                                  "--update-version", "5.0.2", "--update-payload", "RavoInstaller.pkg"},
                                 {.in = Stdio::null, .out = Stdio::pipe, .err = Stdio::null});
    ASSERT_TRUE(server.has_value()) << server.error();
    devserver.emplace(std::move(*server));
    LineReader lines(devserver->stdout_fd());
    const std::string prefix = "Ravo dev server listening on ";
    while (auto line = lines.next(10s)) {
      if (line->starts_with(prefix)) {
        base = line->substr(prefix.size());
        break;
      }
    }
    ASSERT_THAT(base, StartsWith("http://127.0.0.1:"));
    setenv("RAVO_API_BASE", base.c_str(), 1);
    setenv("RAVO_WEB_BASE", base.c_str(), 1);
    setenv("RAVO_UPDATE_BASE", (base + "/beta/").c_str(), 1);
    unsetenv("RAVO_CA_FILE");
    programs.add("xdg-open", programs.record_args("xdg-open"));
    programs.add("notify-send", programs.record_args("notify-send"));
  }
  void TearDown() override {
    if (ravo) {
      ravo->kill(SIGKILL);
      ravo->wait();
    }
    if (devserver) {
      devserver->kill(SIGTERM);
      if (!devserver->wait_for(5s)) devserver->kill(SIGKILL);
    }
  }

  void start_ravo() {
    auto started =
        Process::start(g_ravo, {"--headless"}, {.in = Stdio::pipe, .out = Stdio::pipe, .err = Stdio::null});
    ASSERT_TRUE(started.has_value()) << started.error();
    ravo.emplace(std::move(*started));
    replies.emplace(ravo->stdout_fd());
  }

  Json call(const std::string& command, const Json& args = Json::object()) {
    const int id = ++last_id_;
    Json request = {{"id", id}, {"cmd", command}, {"args", args}};
    EXPECT_TRUE(ravo->write_stdin(request.dump() + "\n"));
    while (auto line = replies->next(30s)) {
      Json reply = Json::parse(*line, nullptr, false);
      if (reply.is_object() && reply.value("id", Json()) == Json(id)) return reply;
    }
    ADD_FAILURE() << "no reply to " << command;
    return Json::object();
  }

  std::string log_text() const {
    return testing::read_file(home.root() / "data" / "app.ravo.desktop" / "logs" / "ravo.log");
  }
  fs::path update_dir() const { return home.config_dir() / "update"; }

  testing::TempHome home;
  testing::FakePrograms programs{home.root() / "bin"};
  std::optional<Process> devserver;
  std::optional<Process> ravo;
  std::optional<LineReader> replies;
  std::string base;
  int last_id_ = 0;
};

TEST_F(UpdateScenario, DownloadedAtStartAnnouncedReportedInstalledAndQuit) {
  const std::string body = "Загружено обновление 5.0.2. Перезапустите Ravo для установки.";
  start_ravo();

  // The background updater's first round runs at start.
  ASSERT_TRUE(eventually([&] { return log_text().find("Update notification: " + body) != std::string::npos; }))
      << log_text();
  EXPECT_TRUE(fs::exists(update_dir() / "update.zip"));
  const std::string log = log_text();
  EXPECT_THAT(log, HasSubstr("Checking updates from " + base + "/beta/current_version_linux (current 5.0.1)"));
  EXPECT_THAT(log, HasSubstr("Downloading update from " + base + "/beta/update-5.0.2.zip"));
  ASSERT_TRUE(eventually([&] { return !programs.runs("notify-send").empty(); }));
  EXPECT_EQ(programs.runs("notify-send"),
            (std::vector<std::vector<std::string>>{{"--app-name=Ravo", "--", "Ravo", body}}));

  Json checked = call("check_for_updates");
  ASSERT_EQ(checked.value("ok", false), true) << checked.dump();
  EXPECT_EQ(checked["value"]["state"], "downloaded");
  EXPECT_EQ(checked["value"]["message"], "Обновление уже загружено");
  EXPECT_EQ(checked["value"]["update"]["version"], "5.0.2");
  EXPECT_EQ(checked["value"]["downloadedPath"], (update_dir() / "update.zip").string());
  EXPECT_EQ(checked["value"]["checkUrl"], base + "/beta/current_version_linux");

  Json installed = call("install_downloaded_update");
  EXPECT_EQ(installed.value("ok", false), true) << installed.dump();
  EXPECT_TRUE(installed["value"].is_null());
  const std::string target = (update_dir() / "payload" / "RavoInstaller.pkg").string();
  ASSERT_TRUE(eventually([&] { return !programs.runs("xdg-open").empty(); }));
  EXPECT_EQ(programs.runs("xdg-open"), (std::vector<std::vector<std::string>>{{target}}));
  EXPECT_EQ(testing::read_file(target), "Ravo 5.0.2 installer\n");

  // The program ends by itself once the installer runs: its input is still open and a
  // request sent afterwards is never read.
  (void)ravo->write_stdin(Json({{"id", 99}, {"cmd", "get_settings"}}).dump() + "\n");
  auto status = ravo->wait_for(30s);
  ASSERT_TRUE(status.has_value()) << "the program did not end while its input stayed open";
  EXPECT_TRUE(status->success());
  while (auto line = replies->next(2s)) EXPECT_THAT(*line, ::testing::Not(HasSubstr("\"id\":99")));
  ravo.reset();
  EXPECT_THAT(log_text(), HasSubstr("Exit requested with code 0"));
  EXPECT_THAT(log_text(), HasSubstr("Launching installer/updater: \"" + target + "\""));
}

}  // namespace
}  // namespace ravo

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--ravo") ravo::g_ravo = argv[++i];
    if (flag == "--devserver") ravo::g_devserver = argv[++i];
  }
  return RUN_ALL_TESTS();
}
