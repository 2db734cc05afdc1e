/*
 * Checks how the settings file is placed, read, written and locked, and above all that a stored
 * token is not lost. Each test starts with a TempHome, and the AppConfig calls then work on
 * config.json in its config directory. Two kinds of failure are kept apart: a file with bad
 * content is set aside as a copy by the next save, while a file that cannot be read makes the save
 * fail and stays as it is.
 */
#include "storage/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "command_runner.h"
#include "describe.h"
#include "storage/json_file.h"
#include "temp_home.h"

namespace ravo {
namespace {
namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// Keeps only the permission bits and drops the file type. st starts zeroed, so a failed stat is
// recorded as a test failure and gives mode 0.
mode_t file_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// Compared byte for byte with what save writes for a default AppConfig, so key order, the
// two-space indent and the missing final newline all count. A changed default or a new setting
// must be entered here too. Other tests use it as a valid input file.
const char* const kSignedOutFile = R"({
  "auth_token": null,
  "settings": {
    "auto_start": false,
    "show_notifications": true,
    "copy_link_to_clipboard": true,
    "hotkey_screenshot": "CommandOrControl+Shift+1",
    "hotkey_fullscreen": "CommandOrControl+Shift+2",
    "hotkey_video": "CommandOrControl+Shift+3",
    "image_quality": 90,
    "storage_type": "ravo",
    "theme": "system",
    "language": "ru",
    "show_in_taskbar": false
  }
})";

TEST(ConfigTest, PathIsInTheProgramDirectoryWhichItCreates) {
  TempHome home;
  EXPECT_EQ(AppConfig::config_path(), home.config_dir() / "config.json");
  EXPECT_TRUE(fs::is_directory(home.config_dir()));
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json"));
}

TEST(ConfigTest, MissingFileGivesDefaultsWithoutCreatingIt) {
  TempHome home;
  auto config = AppConfig::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(*config, AppConfig{});
  EXPECT_FALSE(fs::exists(home.config_dir() / "config.json"));
}

TEST(ConfigTest, SaveWritesTheExactLayout) {
  TempHome home;
  ASSERT_TRUE(AppConfig::save(AppConfig{}));
  EXPECT_EQ(read_file(home.config_dir() / "config.json"), kSignedOutFile);

  AppConfig signed_in;
  // The token mixes a quote, a slash and a letter outside ASCII: only the quote may be escaped,
  // and the other two are written as they are.
  signed_in.auth_token = "tok\"en/Ж";
  ASSERT_TRUE(AppConfig::save(signed_in));
  std::string text = read_file(home.config_dir() / "config.json");
  // The search starts at index 2 to skip the newline after the opening brace, so the text compared
  // is the first two lines.
  EXPECT_EQ(text.substr(0, text.find('\n', 2)), "{\n  \"auth_token\": \"tok\\\"en/Ж\",");
  auto loaded = AppConfig::load();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, signed_in);
}

TEST(ConfigTest, FileIsOwnerOnlyEvenWhenItWasWider) {
  TempHome home;
  const fs::path path = home.config_dir() / "config.json";
  write_file(path, kSignedOutFile);
  ::chmod(path.c_str(), 0644);
  // The existing file is 0644, so a save that merely kept the old mode would leave the token
  // readable by others.
  ASSERT_TRUE(AppConfig::save(AppConfig{}));
  EXPECT_EQ(file_mode(path), 0600u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.config_dir()), fs::directory_iterator()), 1);
}

TEST(ConfigTest, TokenMayBeMissingAndOtherKeysAreIgnored) {
  TempHome home;
  // Starting from a valid file and changing two keys makes sure that nothing else can cause an
  // error.
  Json file = Json::parse(kSignedOutFile);
  file.erase("auth_token");
  file["window"] = {{"x", 1}};
  write_file(home.config_dir() / "config.json", file.dump());
  auto config = AppConfig::load();
  ASSERT_TRUE(config) << config.error();
  EXPECT_FALSE(config->auth_token);
}

// File content that load must refuse, with a part of the message that tells which check refused
// it.
struct BadFile {
  const char* name;
  std::string content;
  std::string error_part;
};

class ConfigBadFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(ConfigBadFileTest, LoadFailsAndTheNextSaveKeepsTheFileAsACopy) {
  TempHome home;
  const fs::path path = home.config_dir() / "config.json";
  write_file(path, GetParam().content);
  auto config = AppConfig::load();
  ASSERT_FALSE(config);
  EXPECT_NE(config.error().find(GetParam().error_part), std::string::npos) << config.error();
  // A failed load leaves the file alone; it is the save below that moves its content aside.
  EXPECT_EQ(read_file(path), GetParam().content);

  ASSERT_TRUE(AppConfig::save(AppConfig{}));
  EXPECT_EQ(read_file(path), kSignedOutFile);
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(home.config_dir())) {
    if (entry.path() != path) kept.push_back(entry.path());
  }
  // Exactly one other file may exist, which rules out a leftover temporary file. The assertion
  // also has to come before kept[0] is used.
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].filename().string().rfind("config.json.corrupt-", 0), 0u) << kept[0];
  EXPECT_EQ(read_file(kept[0]), GetParam().content);
  EXPECT_EQ(file_mode(kept[0]), 0600u) << "the copy may hold a token: it stays owner-only";
}

// Where only the token is at fault, the default settings are filled in so that no missing field is
// reported instead. In duplicate_nested_key most settings are missing too, yet the duplicate is
// what must be reported, so that check has to win.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigBadFileTest,
    ::testing::Values(BadFile{"not_json", "{\"auth_token\": nul", "line 1, column"},
                      BadFile{"not_utf8", std::string("{\"auth_token\": \"\xff\xfe\"}"), "valid UTF-8"},
                      BadFile{"no_settings", R"({"auth_token": "t"})", "missing field `settings`"},
                      BadFile{"settings_lacks_key", R"({"auth_token": null, "settings": {"auto_start": true}})",
                              "missing field `show_notifications`"},
                      BadFile{"duplicate_key",
                              std::string(R"({"auth_token": "a", "auth_token": "b", "settings": )") +
                                  to_json(AppSettings{}).dump() + "}",
                              "duplicate field `auth_token`"},
                      BadFile{"duplicate_nested_key",
                              R"({"auth_token": null, "settings": {"theme": "a", "theme": "b"}})",
                              "duplicate field `theme`"},
                      BadFile{"token_not_text", std::string(R"({"auth_token": 5, "settings": )") +
                                                    to_json(AppSettings{}).dump() + "}",
                              "expected a string"}),
    [](const auto& info) { return std::string(info.param.name); });

// An errno value to put into the read, and the system's message for it, which must come back as
// the whole error text.
struct ReadFailure {
  const char* name;
  int error;
  std::string text;
};

class ConfigReadFailureTest : public ::testing::TestWithParam<ReadFailure> {};

// A file that is there but cannot be read this time (root reads whatever the mode, so the
// failure is put into the read itself) is never overwritten: the settings save fails with the
// read error and the file, token and all, is there when the failure passes.
TEST_P(ConfigReadFailureTest, ASettingsSaveFailsAndTheFileSurvives) {
  TempHome home;
  const fs::path path = home.config_dir() / "config.json";
  AppConfig signed_in;
  signed_in.auth_token = "kept-token";
  ASSERT_TRUE(AppConfig::save(signed_in));
  const std::string before = read_file(path);
  AppSettings changed;
  changed.theme = "dark";

  testing::CommandRunner runner;
  {
    // The hook makes reads fail until the end of this block, so the calls after it see the real
    // file again.
    json_file::ScopedTestHooks failing({.read_error = [&](const fs::path&) { return GetParam().error; }});
    EXPECT_EQ(AppConfig::load().error(), GetParam().text);
    // get_settings answers with defaults when the file cannot be read, while load and both ways of
    // saving report the error.
    EXPECT_EQ(testing::describe(runner.call("get_settings")), "ok: " + to_json(AppSettings{}).dump());
    EXPECT_EQ(testing::describe(runner.call("save_settings", {{"settings", to_json(changed)}})),
              "error: " + GetParam().text);
    // This save carries the full config, token included, and must still fail: the existing file is
    // looked at before it is replaced.
    EXPECT_EQ(AppConfig::save(signed_in).error(), GetParam().text);
  }

  EXPECT_EQ(read_file(path), before);
  // A single entry means that no corrupt copy was made: an unreadable file is not treated as a
  // damaged one.
  EXPECT_EQ(std::distance(fs::directory_iterator(home.config_dir()), fs::directory_iterator()), 1);
  EXPECT_EQ(runner.call("save_settings", {{"settings", to_json(changed)}}), Json(true));
  // save_settings receives only settings, so the token must have been taken from the file and
  // written back with them.
  EXPECT_EQ(AppConfig::load()->auth_token, "kept-token");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConfigReadFailureTest,
                         ::testing::Values(ReadFailure{"input_output", EIO, "Input/output error"},
                                           ReadFailure{"permission", EACCES, "Permission denied"},
                                           ReadFailure{"no_descriptors_left", EMFILE, "Too many open files"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigTest, UnreadableFileIsAnErrorNotDefaults) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  TempHome home;
  const fs::path path = home.config_dir() / "config.json";
  write_file(path, kSignedOutFile);
  ::chmod(path.c_str(), 0);
  // Defaults here would look like a signed-out user although a file exists.
  EXPECT_FALSE(AppConfig::load());
}

TEST(ConfigTest, SaveIntoAnUncreatableDirectoryFails) {
  TempHome home;
  // A plain file where the program directory should be.
  write_file(home.root() / "config" / "ravo", "not a directory");
  auto saved = AppConfig::save(AppConfig{});
  ASSERT_FALSE(saved);
  EXPECT_FALSE(saved.error().empty());
}

TEST(ConfigTest, SerialisedUpdatesKeepEveryChange) {
  TempHome home;
  // Each thread flips its own setting; under the file lock no update overwrites another.
  auto update = [](auto change) {
    for (int i = 0; i < 20; ++i) {
      // The lock is held from load to save and released at the end of each turn, so the threads
      // can alternate between whole updates. Without it one thread could load, the other save, and
      // the first then write back its older copy, dropping the other's change.
      auto lock = AppConfig::lock();
      AppConfig config = AppConfig::load().value();
      change(config);
      ASSERT_TRUE(AppConfig::save(config));
    }
  };
  // The threads change different fields of the same file, so both values survive only if each
  // update starts from the other's latest save.
  std::thread token([&] { update([](AppConfig& c) { c.auth_token = "signed-in"; }); });
  std::thread theme([&] { update([](AppConfig& c) { c.settings.theme = "dark"; }); });
  token.join();
  theme.join();
  auto config = AppConfig::load();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->auth_token, "signed-in");
  EXPECT_EQ(config->settings.theme, "dark");
}

}  // namespace
}  // namespace ravo
