// The update road end to end: the real `ravo --headless` (version 5.0.1) against the real
// `ravo-devserver` offering 5.0.2, with a temporary HOME and stand-ins for the notifier and the
// opener on PATH. Paths of both programs come as arguments:
//   headless_update_scenario --ravo <path> --devserver <path>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "fake_program.h"
#include "headless_scenario.h"

namespace ravo {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& condition, std::chrono::seconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

class UpdateScenario : public testing::HeadlessScenario {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(HeadlessScenario::SetUp());
    ASSERT_NO_FATAL_FAILURE(start_devserver({"--update-version", "5.0.2", "--update-payload", "RavoInstaller.pkg"}));
    base = devserver_address();
    ASSERT_THAT(base, StartsWith("http://127.0.0.1:"));
    use_service_at(base);
    setenv("RAVO_UPDATE_BASE", (base + "/beta/").c_str(), 1);
    programs.add("xdg-open", programs.record_args("xdg-open"));
    programs.add("notify-send", programs.record_args("notify-send"));
  }

  std::string log_text() const {
    return testing::read_file(home.root() / "data" / "app.ravo.desktop" / "logs" / "ravo.log");
  }
  fs::path update_dir() const { return home.config_dir() / "update"; }

  testing::FakePrograms programs{home.root() / "bin"};
  std::string base;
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

int main(int argc, char** argv) { return ravo::testing::run_scenarios(argc, argv); }
