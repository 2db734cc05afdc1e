// The update road end to end: the real `ravo --headless` (version 5.0.1) against the real
// `ravo-devserver` offering 5.0.2 signed with the key it prints, with a temporary HOME and
// stand-ins for the notifier and the opener on PATH. The genuine offer installs; the same offer
// unsigned, with altered bytes, or as an older critical version never reaches the opener.
// Paths of both programs come as arguments:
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
    ASSERT_NO_FATAL_FAILURE(start_devserver({"--update-version", "5.0.2", "--update-payload", kPayload}));
    base = devserver_address();
    ASSERT_THAT(base, StartsWith("http://127.0.0.1:"));
    const std::string key_line = "Update public key: ";
    while (auto line = devserver_lines->next(10s)) {
      if (line->starts_with(key_line)) public_key = line->substr(key_line.size());
      if (!public_key.empty()) break;
    }
    ASSERT_EQ(public_key.size(), 44u) << "the dev server printed no update key";
    use_service_at(base);
    setenv("RAVO_UPDATE_BASE", (base + "/beta/").c_str(), 1);
    setenv("RAVO_UPDATE_PUBLIC_KEY", public_key.c_str(), 1);
    programs.add("xdg-open", programs.record_args("xdg-open"));
    programs.add("notify-send", programs.record_args("notify-send"));
  }

  std::string log_text() const {
    return testing::read_file(home.root() / "data" / "app.ravo.desktop" / "logs" / "ravo.log");
  }
  fs::path update_dir() const { return home.config_dir() / "update"; }

  void TearDown() override {
    HeadlessScenario::TearDown();
    unsetenv("RAVO_UPDATE_PUBLIC_KEY");
  }

  static constexpr const char* kPayload = "Ravo-5.0.2.AppImage";
  testing::FakePrograms programs{home.root() / "bin"};
  std::string base;
  std::string public_key;
};

TEST_F(UpdateScenario, DownloadedAtStartAnnouncedReportedInstalledAndQuit) {
  const std::string body = "Загружено обновление 5.0.2. Перезапустите Ravo для установки.";
  start_ravo();

  // The background updater's first round runs at start.
  // The log says so in English; the notification itself speaks the user's language.
  ASSERT_TRUE(eventually([&] {
    return log_text().find("Update 5.0.2 downloaded; notifying the user") != std::string::npos;
  })) << log_text();
  EXPECT_TRUE(fs::exists(update_dir() / "update.zip"));
  const std::string log = log_text();
  EXPECT_THAT(log,
              HasSubstr("Checking updates from " + base + "/beta/current_version_linux (current 5.0.1)"));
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
  const std::string target = (update_dir() / "payload" / kPayload).string();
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

// The dev server's spoiled roads: each is refused at download, with the reason in the status
// and the log, and nothing is kept for an installation to start.
struct RefusedCase {
  const char* name;
  const char* road;
  const char* state;
  const char* message;
  const char* log;  // what the background round logged
};

class RefusedUpdate : public UpdateScenario, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedUpdate, NeverReachesTheOpener) {
  const RefusedCase& c = GetParam();
  setenv("RAVO_UPDATE_BASE", (base + c.road + "/beta/").c_str(), 1);
  start_ravo();
  ASSERT_TRUE(eventually([&] { return log_text().find(c.log) != std::string::npos; })) << log_text();

  Json downloaded = value_of("download_latest_update");
  EXPECT_EQ(downloaded["state"], c.state) << downloaded.dump();
  EXPECT_EQ(downloaded["message"], c.message) << downloaded.dump();
  EXPECT_TRUE(downloaded["downloadedPath"].is_null());
  EXPECT_FALSE(fs::exists(update_dir() / "update.zip"));

  Json installed = call("install_downloaded_update");
  EXPECT_EQ(installed.value("ok", true), false) << installed.dump();
  EXPECT_EQ(installed["error"], "update.zip не найден");
  EXPECT_FALSE(fs::exists(update_dir() / "payload"));
  EXPECT_TRUE(programs.runs("xdg-open").empty());
  EXPECT_TRUE(programs.runs("notify-send").empty());
  EXPECT_EQ(log_text().find("Launching installer"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, RefusedUpdate,
    ::testing::Values(
        RefusedCase{"unsigned", "/unsigned", "available", "Обновление не подписано",
                    "[WARN][ravo::updater] Update 5.0.2 refused: the manifest carries no signed statement"},
        RefusedCase{"tampered", "/tampered", "available", "Архив обновления не совпадает с подписанным",
                    "[WARN][ravo::updater] Update 5.0.2 refused: the archive's SHA-256 "},
        // An old, genuinely signed archive offered as a newer version.
        RefusedCase{
            "replayed_as_newer", "/replayed", "available",
            "Подписанная версия обновления не совпадает с объявленной",
            "[WARN][ravo::updater] Update 99.0 refused: the manifest offers version 99.0, the statement is "
            "signed for 1.0"},
        RefusedCase{"older_critical", "/older", "upToDate", "У вас установлена последняя версия",
                    "[INFO][ravo::updater] Checking updates from"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateScenario, WithoutTheKeyNothingIsDownloaded) {
  unsetenv("RAVO_UPDATE_PUBLIC_KEY");
  start_ravo();
  ASSERT_TRUE(eventually([&] {
    return log_text().find("Update 5.0.2 refused: no update public key is configured") != std::string::npos;
  })) << log_text();
  Json downloaded = value_of("download_latest_update");
  EXPECT_EQ(downloaded["message"], "Обновление не подписано");
  EXPECT_FALSE(fs::exists(update_dir() / "update.zip"));
}

}  // namespace
}  // namespace ravo

int main(int argc, char** argv) { return ravo::testing::run_scenarios(argc, argv); }
