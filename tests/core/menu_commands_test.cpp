#include "commands/menu_commands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/logger.h"
#include "command_runner.h"
#include "describe.h"
#include "fake_program.h"
#include "storage/config.h"
#include "temp_home.h"
#include "text/digest.h"
#include "tray/menus.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::CommandRunner;
using testing::describe;
using testing::FakePrograms;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

TEST(Md5Test, KnownDigests) {
  EXPECT_EQ(md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(SignedLoginAddressTest, SignsTokenFollowedByTheDecimalTime) {
  EXPECT_EQ(signed_login_address("https://web.example", "abc", 1700000000),
            "https://web.example/login/abc/" + md5_hex("abc1700000000") + "/1700000000");
  EXPECT_EQ(signed_login_address("https://web.example", "abc", 1700000000),
            signed_login_address("https://web.example", "abc", 1700000000));
  EXPECT_NE(signed_login_address("https://web.example", "abc", 1700000000),
            signed_login_address("https://web.example", "abc", 1700000001));
}

class ShowBurgerMenuTest : public ::testing::Test {
 protected:
  TempHome home;
  CommandRunner runner;
};

TEST_F(ShowBurgerMenuTest, PopsTheWindowMenuUpOverTheMainWindow) {
  runner.shell.windows.insert("main");
  EXPECT_EQ(describe(runner.call("show_burger_menu")), "ok: null");
  auto popups = runner.shell.popups();
  ASSERT_EQ(popups.size(), 1u);
  EXPECT_EQ(popups[0].first, "main");
  std::vector<std::string> shown, table;
  for (const auto& item : popups[0].second) shown.push_back(item.id + "|" + item.text);
  for (const auto& item : window_menu_items(UiLanguage::ru)) table.push_back(item.id + "|" + item.text);
  EXPECT_EQ(shown, table);
}

TEST_F(ShowBurgerMenuTest, SpeaksTheLanguageSavedAtTheMomentItOpens) {
  runner.shell.windows.insert("main");
  AppConfig config;
  config.settings.language = "en";
  ASSERT_TRUE(AppConfig::save(config));
  ASSERT_EQ(describe(runner.call("show_burger_menu")), "ok: null");
  config.settings.language = "ru";
  ASSERT_TRUE(AppConfig::save(config));
  ASSERT_EQ(describe(runner.call("show_burger_menu")), "ok: null");

  auto popups = runner.shell.popups();
  ASSERT_EQ(popups.size(), 2u);
  EXPECT_EQ(popups[0].second.front().text, "Settings");
  EXPECT_EQ(popups[0].second.back().text, "Quit");
  EXPECT_EQ(popups[1].second.front().text, "Настройки");
}

TEST_F(ShowBurgerMenuTest, Failures) {
  EXPECT_EQ(describe(runner.call("show_burger_menu")), "error: Main window not found");
  runner.shell.windows.insert("main");
  runner.shell.popup_error = "menu failed";
  EXPECT_EQ(describe(runner.call("show_burger_menu")), "error: menu failed");
}

class OpenHistoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("RAVO_WEB_BASE", "https://web.example", 1);
    ASSERT_TRUE(logging::init(home.root() / "logs", logging::Console::none));
  }
  void TearDown() override { unsetenv("RAVO_WEB_BASE"); }

  void sign_in(const std::string& token) {
    AppConfig config;
    config.auth_token = token;
    ASSERT_TRUE(AppConfig::save(config));
  }

  std::vector<std::vector<std::string>> wait_for_opener() {
    for (int i = 0; i < 500 && programs.runs("xdg-open").empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return programs.runs("xdg-open");
  }

  TempHome home;
  FakePrograms programs{home.root() / "bin"};
};

TEST_F(OpenHistoryTest, OpensTheSignedAddressAndLogsOnlyWhatPrecedesTheToken) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  sign_in("secret-token");
  CommandRunner runner;
  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(describe(runner.call("open_history")), "ok: null");
  const auto after = std::chrono::system_clock::now();

  auto runs = wait_for_opener();
  ASSERT_EQ(runs.size(), 1u);
  ASSERT_EQ(runs[0].size(), 1u);
  const std::string address = runs[0][0];
  const std::string prefix = "https://web.example/login/secret-token/";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  const std::string rest = address.substr(prefix.size());
  const std::string signature = rest.substr(0, rest.find('/'));
  const std::string time = rest.substr(rest.find('/') + 1);
  EXPECT_EQ(signature, md5_hex("secret-token" + time));
  const auto seconds = std::stoll(time);
  EXPECT_GE(seconds, std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count());
  EXPECT_LE(seconds, std::chrono::duration_cast<std::chrono::seconds>(after.time_since_epoch()).count());

  const std::string log = read_file(home.root() / "logs" / "ravo.log");
  EXPECT_NE(log.find("Opening history URL: https://web.example/login/\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("secret-token"), std::string::npos);
}

TEST_F(OpenHistoryTest, RefusesWhenSignedOutOrTheConfigurationIsBroken) {
  CommandRunner runner;
  EXPECT_EQ(describe(runner.call("open_history")), "error: Not authenticated");
  write_file(AppConfig::config_path(), "{broken");
  auto result = runner.call("open_history");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("parse error"), std::string::npos) << result.error();
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

TEST_F(OpenHistoryTest, AnOpenerThatCannotStartIsTheError) {
  sign_in("t");
  setenv("PATH", (home.root() / "bin").c_str(), 1);  // no xdg-open anywhere
  CommandRunner runner;
  auto result = runner.call("open_history");
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

class OpenWebPageTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(logging::init(home.root() / "logs", logging::Console::none)); }
  void TearDown() override { unsetenv("RAVO_WEB_BASE"); }

  std::vector<std::vector<std::string>> wait_for_opener(std::size_t count) {
    for (int i = 0; i < 500 && programs.runs("xdg-open").size() < count; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return programs.runs("xdg-open");
  }

  TempHome home;
  FakePrograms programs{home.root() / "bin"};
};

TEST_F(OpenWebPageTest, OpensThePageOnTheProgramsWebBase) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  struct Case {
    const char* web_base;
    const char* page;
    const char* address;
  };
  const Case cases[] = {
      {"https://web.example", "password_reset", "https://web.example/password/reset"},
      {"https://web.example", "register", "https://web.example/register"},
      {"https://web.example", "account", "https://web.example/account"},
      {"https://other.example:8443/", "account", "https://other.example:8443/account"},
      {"http://127.0.0.1:9000//", "register", "http://127.0.0.1:9000/register"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.web_base) + " " + c.page);
    setenv("RAVO_WEB_BASE", c.web_base, 1);
    CommandRunner runner;
    EXPECT_EQ(describe(runner.call("open_web_page", {{"page", c.page}})), "ok: null");
    expected.push_back(c.address);
    auto runs = wait_for_opener(expected.size());
    ASSERT_EQ(runs.size(), expected.size());
    EXPECT_EQ(runs.back(), std::vector<std::string>{c.address});
  }
  const std::string log = read_file(home.root() / "logs" / "ravo.log");
  EXPECT_NE(log.find("Opening web page: https://web.example/password/reset\n"), std::string::npos) << log;
}

TEST_F(OpenWebPageTest, AnythingButTheThreePagesIsRefusedWithoutOpening) {
  programs.add("xdg-open", programs.record_args("xdg-open"));
  const std::pair<Json, std::string> cases[] = {
      {Json{{"page", "history"}},
       "invalid args `page` for command `open_web_page`: unknown variant `history`, expected one of "
       "`password_reset`, `register`, `account`"},
      {Json{{"page", "https://evil.example/"}},
       "invalid args `page` for command `open_web_page`: unknown variant `https://evil.example/`, expected "
       "one of "
       "`password_reset`, `register`, `account`"},
      {Json{{"page", 1}},
       "invalid args `page` for command `open_web_page`: invalid type: integer `1`, expected one of "
       "`password_reset`, `register`, `account`"},
      {Json::object(),
       "invalid args `page` for command `open_web_page`: command open_web_page missing required key page"},
  };
  CommandRunner runner;
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(describe(runner.call("open_web_page", args)), "error: " + error);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(programs.runs("xdg-open").empty());
}

TEST_F(OpenWebPageTest, AnOpenerThatCannotStartIsTheError) {
  setenv("PATH", (home.root() / "bin").c_str(), 1);  // no xdg-open anywhere
  CommandRunner runner;
  auto result = runner.call("open_web_page", {{"page", "account"}});
  ASSERT_FALSE(result);
  EXPECT_FALSE(result.error().empty());
}

}  // namespace
}  // namespace ravo
